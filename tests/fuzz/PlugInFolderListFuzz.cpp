// Feeds arbitrary text to the reader of stored plug-in folder lists. Every folder it keeps is
// absolute and listed once, and the list written back reads back the same.
#include "chain/plugins/PlugInScanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    // Settings texts arrive as strings the settings reader has checked: valid UTF-8.
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size)))
        return 0;
    const auto text = juce::String::fromUTF8(bytes, static_cast<int>(size));
    const auto path = velmor::PlugInScanner::searchPathFromText(text);
    if (path.getNumPaths() > velmor::PlugInScanner::maximumFolders)
        std::abort();
    for (int i = 0; i < path.getNumPaths(); ++i)
    {
        if (!juce::File::isAbsolutePath(path[i].getFullPathName()))
            std::abort();
        for (int j = 0; j < i; ++j)
            if (path[i] == path[j])
                std::abort();
    }
    const auto again = velmor::PlugInScanner::searchPathFromText(path.toString());
    if (again.toString() != path.toString())
        std::abort(); // a stored list does not read back as written
    return 0;
}
