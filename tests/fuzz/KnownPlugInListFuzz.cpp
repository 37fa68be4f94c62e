// Feeds arbitrary text to the reader of the stored known plug-in list. A text either leaves the
// list untouched with a reason, or fills it so that the list written back reads back the same.
#include "chain/plugins/KnownPlugInListReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
// The list writes its types last first, so they are compared without their order.
juce::StringArray identities(const juce::KnownPluginList& list)
{
    juce::StringArray ids;
    for (const auto& d : list.getTypes())
        ids.add(d.createIdentifierString() + "|" + d.name + "|" + d.fileOrIdentifier);
    ids.sort(false);
    return ids;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    // Settings texts arrive as strings the settings reader has checked: valid UTF-8.
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size)))
        return 0;
    const auto text = juce::String::fromUTF8(bytes, static_cast<int>(size));
    juce::KnownPluginList list;
    list.addToBlacklist("/before");
    juce::String error;
    if (!velmor::KnownPlugInListReader::restore(text, list, error))
    {
        if (error.isEmpty() || list.getNumTypes() != 0 || list.getBlacklistedFiles() != juce::StringArray("/before"))
            std::abort(); // refused without a reason, or changed the list anyway
        return 0;
    }
    const auto written = list.createXml()->toString();
    juce::KnownPluginList again;
    if (!velmor::KnownPlugInListReader::restore(written, again, error) || identities(again) != identities(list) ||
        again.getBlacklistedFiles() != list.getBlacklistedFiles())
        std::abort(); // a stored list does not read back as written
    return 0;
}
