#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <list>
#include <map>
#include <vector>

namespace velmor::ui
{
class AbstractMenuItem;
} // namespace velmor::ui

namespace velmor::audio
{

/** Groups plug-in descriptions into a menu tree by format, category and manufacturer. */
class PlugInMenuBuilder
{
public:
    struct NoCaseCompare
    {
        bool operator()(const juce::String& a, const juce::String& b) const { return a.compareIgnoreCase(b) < 0; }
    };

    enum GroupKey
    {
        formatKey = 0,
        categoryKey = 1,
        manufacturerKey = 2
    };

    using GroupMap = std::map<juce::String, std::list<juce::PluginDescription>, NoCaseCompare>;

    /** One listed plug-in: its description and the id its entry gets. */
    struct Entry
    {
        juce::PluginDescription description;
        int id = 0;
    };

    /** The group names a description falls into under the key; none for a VST3 plug-in whose
        category has no "Fx" part. */
    static juce::StringArray groupNames(const juce::PluginDescription& description, GroupKey key);
    static void groupPlugIns(GroupMap& groups, const std::list<juce::PluginDescription>& plugins, GroupKey key);

    /** Builds the tree of the given plug-ins under root, sorted by name and grouped by the
        sorting (1 format › category › manufacturer, 2 format › manufacturer, 3 format › category;
        anything else lists nothing). Each item's id is firstId + the index the description has
        in plugins. Returns the entries added, in menu order. */
    static std::vector<Entry> addToAbstractMenu(velmor::ui::AbstractMenuItem& root,
                                                const juce::Array<juce::PluginDescription>& plugins, int firstId,
                                                int sorting);
};

} // namespace velmor::audio
