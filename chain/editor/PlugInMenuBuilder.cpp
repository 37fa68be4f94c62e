/*
 * Turns a flat list of plug-ins into nested submenus. The chosen sorting becomes a list of keys,
 * one per menu level; addGroups splits the plug-ins by the key of its level and calls itself for
 * each group until the keys run out, where addItems adds the entries. Ids come from positions in
 * the caller's array, not from menu positions.
 */
#include "chain/editor/PlugInMenuBuilder.h"

#include "core/localization/TranslatedText.h"
#include "gui/menus/AbstractMenuItem.h"

#include <algorithm>

using velmor::ui::AbstractMenuItem;

namespace velmor::audio
{

juce::StringArray PlugInMenuBuilder::groupNames(const juce::PluginDescription& description, GroupKey key)
{
    if (key == formatKey)
        return {description.pluginFormatName};
    if (key == manufacturerKey)
        return {description.manufacturerName};

    const auto& category = description.category;
    if (category.isEmpty())
        return {translatedText("Unspecified")};
    if (category == "Fx")
        return {translatedText("Effects")};
    // A category can name several groups: for a VST3 plug-in "Fx|Dynamics|EQ" gives "Dynamics" and
    // "EQ", while "Instrument|Synth" gives none and so leaves the plug-in out of the category
    // level.
    auto names = juce::StringArray::fromTokens(category, "|", "");
    if (description.pluginFormatName.equalsIgnoreCase("vst3"))
    {
        bool effect = false;
        for (const auto& name : names)
            effect = effect || name.equalsIgnoreCase("fx");
        if (!effect)
            return {};
        names.removeString("fx", true);
    }
    return names;
}

void PlugInMenuBuilder::groupPlugIns(GroupMap& groups, const std::list<juce::PluginDescription>& plugins, GroupKey key)
{
    // A plug-in is copied into every group it names, in list order, so sorted input gives sorted
    // groups. Names that differ only in case share one group.
    for (const auto& description : plugins)
        for (const auto& name : groupNames(description, key))
            groups[name].push_back(description);
}

namespace
{
using Index = std::map<juce::String, int>;

void addItems(AbstractMenuItem& parent, const std::list<juce::PluginDescription>& plugins, const Index& indices,
              int firstId, std::vector<PlugInMenuBuilder::Entry>& entries)
{
    for (const auto& description : plugins)
    {
        // The lookup throws for an unknown identifier, but every description here comes from the
        // list whose identifiers were indexed. With firstId 1000 and index 3 the id is 1003, the
        // same in each group that shows the plug-in.
        const int id = firstId + indices.at(description.createIdentifierString());
        parent.addCustomItem(id, description.descriptiveName);
        entries.push_back({description, id});
    }
}

void addGroups(AbstractMenuItem& parent, const std::list<juce::PluginDescription>& plugins,
               const std::vector<PlugInMenuBuilder::GroupKey>& keys, std::size_t level, const Index& indices,
               int firstId, std::vector<PlugInMenuBuilder::Entry>& entries)
{
    if (level == keys.size())
    {
        addItems(parent, plugins, indices, firstId, entries);
        return;
    }
    PlugInMenuBuilder::GroupMap groups;
    PlugInMenuBuilder::groupPlugIns(groups, plugins, keys[level]);
    for (const auto& [name, members] : groups)
        addGroups(*parent.addSubMenu(name), members, keys, level + 1, indices, firstId, entries);
}
} // namespace

std::vector<PlugInMenuBuilder::Entry>
PlugInMenuBuilder::addToAbstractMenu(AbstractMenuItem& root, const juce::Array<juce::PluginDescription>& plugins,
                                     int firstId, int sorting)
{
    std::vector<GroupKey> keys;
    if (sorting == 1)
        keys = {formatKey, categoryKey, manufacturerKey};
    else if (sorting == 2)
        keys = {formatKey, manufacturerKey};
    else if (sorting == 3)
        keys = {formatKey, categoryKey};
    else
        return {};

    Index indices;
    std::list<juce::PluginDescription> kept;
    for (int i = 0; i < plugins.size(); ++i)
    {
        if (plugins[i].pluginFormatName.isEmpty())
            continue;
        kept.push_back(plugins[i]);
        // The index counts skipped plug-ins too: if plugins[0] has no format name, plugins[1]
        // still gets firstId + 1. Entries with equal identifiers share the later index.
        indices[plugins[i].createIdentifierString()] = i;
    }
    kept.sort([](const juce::PluginDescription& a, const juce::PluginDescription& b)
              { return a.descriptiveName.compareIgnoreCase(b.descriptiveName) < 0; });

    std::vector<Entry> entries;
    addGroups(root, kept, keys, 0, indices, firstId, entries);
    return entries;
}

} // namespace velmor::audio
