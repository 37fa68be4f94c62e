// Feeds arbitrary text to the reader of the plug-in validator's result file. A text is either
// refused with a reason or gives plug-in descriptions; a result written back from those
// descriptions reads back to the same descriptions.
#include "chain/plugins/PlugInScanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
juce::String resultFor(const std::vector<juce::PluginDescription>& found)
{
    juce::XmlElement root("validation");
    root.setAttribute("success", "1");
    for (const auto& d : found)
    {
        auto* match = root.createNewChildElement("match");
        match->setAttribute("name", d.name);
        match->setAttribute("descriptiveName", d.descriptiveName);
        match->setAttribute("pluginFormatName", d.pluginFormatName);
        match->setAttribute("fileOrIdentifier", d.fileOrIdentifier);
        match->setAttribute("uniqueId", d.uniqueId);
        match->setAttribute("numInputChannels", d.numInputChannels);
        match->setAttribute("isInstrument", d.isInstrument ? "1" : "0");
    }
    return root.toString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    juce::String reason;
    const auto found = velmor::PlugInScanner::parseResultBytes(data, size, reason);
    if (!found)
    {
        if (reason.isEmpty())
            std::abort(); // refused without a reason
        return 0;
    }
    juce::String again;
    const auto reread = velmor::PlugInScanner::parseResultText(resultFor(*found), again);
    if (!reread || reread->size() != found->size())
        std::abort(); // what was read does not survive being written back
    for (size_t i = 0; i < found->size(); ++i)
    {
        const auto &a = (*found)[i], &b = (*reread)[i];
        if (a.name != b.name || a.fileOrIdentifier != b.fileOrIdentifier || a.uniqueId != b.uniqueId ||
            a.numInputChannels != b.numInputChannels || a.isInstrument != b.isInstrument)
            std::abort();
    }
    return 0;
}
