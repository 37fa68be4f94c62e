/*
 * Turns stored XML text into the contents of a plug-in list in two phases. The entries are first
 * parsed and checked into local arrays, and the caller's list is cleared and refilled only after
 * the last one has passed. A failure returns before that point with the reason in the error text.
 */
#include "chain/plugins/KnownPlugInListReader.h"

#include "core/localization/TranslatedText.h"
#include "core/xml/XmlReader.h"

namespace velmor
{
bool KnownPlugInListReader::restore(const juce::String& text, juce::KnownPluginList& list, juce::String& error)
{
    xml::XmlReader reader;
    const auto root = reader.parse(text);
    if (root == nullptr)
    {
        error = juce::String::fromUTF8(reader.getLastError().c_str());
        return false;
    }
    // Returns false itself, so a failed check can set the error and leave in one statement.
    const auto damaged = [&error](const char* why)
    {
        error = translatedText("The stored plug-in list is damaged: #WHY#", {{"#WHY#", translatedText(why)}});
        return false;
    };
    if (!root->hasTagName("KNOWNPLUGINS"))
        return damaged("it is not a plug-in list");
    // The limit is inclusive: 20000 children pass and 20001 are refused, before any entry is
    // copied.
    if (root->getNumChildElements() > maximumEntries)
        return damaged("it has too many entries");

    juce::Array<juce::PluginDescription> types;
    juce::StringArray blacklist;
    for (const auto* e : root->getChildIterator())
    {
        if (e->hasTagName("BLACKLISTED"))
        {
            const auto id = e->getStringAttribute("id");
            if (id.isEmpty())
                return damaged("a deactivated entry has no identifier");
            // A repeated identifier is merged silently rather than treated as damage.
            blacklist.addIfNotAlreadyThere(id);
            continue;
        }
        juce::PluginDescription description;
        if (!e->hasTagName("PLUGIN") || !description.loadFromXml(*e))
            return damaged("an entry is neither a plug-in nor a deactivated file");
        if (description.name.isEmpty() || description.pluginFormatName.isEmpty() ||
            description.fileOrIdentifier.isEmpty())
            return damaged("a plug-in has no name, format or file");
        if (description.numInputChannels < 0 || description.numOutputChannels < 0)
            return damaged("a plug-in has a negative channel count");
        types.add(description);
    }

    // clear() drops only the plug-in types, so the blacklist needs its own call.
    list.clear();
    list.clearBlacklistedFiles();
    for (const auto& description : types)
        list.addType(description);
    for (const auto& id : blacklist)
        list.addToBlacklist(id);
    error.clear();
    return true;
}
} // namespace velmor
