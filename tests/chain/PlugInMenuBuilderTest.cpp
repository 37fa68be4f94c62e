/*
 * Checks how plug-in descriptions become nested menu groups, and how a short list of recently used
 * plug-ins is kept. Made-up descriptions go through the menu builder's static functions, and the
 * resulting item tree is flattened to text lines, so nesting, order, labels and ids are compared
 * in one step. An id links a menu item back to its plug-in: it is the base id plus the position in
 * the input array, whatever order the menu shows. The recent list is checked on its own and shares
 * just the description helper with the menu tests.
 */
#include "chain/editor/PlugInMenuBuilder.h"
#include "chain/editor/RecentPlugInsList.h"
#include "gui/menus/AbstractMenuItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmor::audio::PlugInMenuBuilder;

using velmor::ui::AbstractMenuItem;

namespace plugInMenuBuilderTest
{
namespace
{
// The path is made from the name and the uid goes into both id fields, so two calls with the same
// arguments describe the same plug-in.
juce::PluginDescription plugin(const juce::String& name, const juce::String& format, const juce::String& maker,
                               const juce::String& category, int uid)
{
    juce::PluginDescription description;
    description.name = description.descriptiveName = name;
    description.pluginFormatName = format;
    description.manufacturerName = maker;
    description.category = category;
    description.fileOrIdentifier = "/plugins/" + name;
    description.uniqueId = description.deprecatedUid = uid;
    return description;
}

/** The tree as lines: sub-menus as "name/", items as "name=id", indented by depth. */
void describe(const AbstractMenuItem& item, int depth, std::vector<std::string>& lines)
{
    for (const auto* child : item.m_children)
    {
        const auto indent = std::string(static_cast<std::size_t>(depth) * 2, ' ');
        if (child->m_kind == AbstractMenuItem::kindSubMenu)
        {
            lines.push_back(indent + child->m_text.toStdString() + "/");
            describe(*child, depth + 1, lines);
        }
        else
        {
            lines.push_back(indent + child->m_text.toStdString() + "=" + std::to_string(child->m_id));
        }
    }
}
} // namespace

TEST(PlugInMenuBuilder, CategoryGroupsFollowTheFormatsRules)
{
    struct Case
    {
        const char* format;
        const char* category;
        std::vector<std::string> groups;
    };
    // A VST3 category loses a leading "Fx" in either case and splits at "|", and one that starts
    // with "Instrument" gives no group. A VST category keeps its parts, so "Fx|Delay" gives two
    // levels, while a lone "Fx" is renamed "Effects".
    const Case cases[] = {
        {"VST3", "Fx|Delay", {"Delay"}},
        {"VST3", "Instrument|Synth", {}},
        {"VST3", "fx|Reverb|Delay", {"Reverb", "Delay"}},
        {"VST", "Synth", {"Synth"}},
        {"VST", "", {"Unspecified"}},
        {"VST3", "", {"Unspecified"}},
        {"VST", "Fx", {"Effects"}},
        {"VST", "Fx|Delay", {"Fx", "Delay"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.format) + " " + c.category);
        std::vector<std::string> groups;
        for (const auto& name :
             PlugInMenuBuilder::groupNames(plugin("P", c.format, "M", c.category, 1), PlugInMenuBuilder::categoryKey))
            groups.push_back(name.toStdString());
        EXPECT_EQ(groups, c.groups);
    }
}

TEST(PlugInMenuBuilder, TreesBySortingWithIdsFromTheListIndex)
{
    juce::Array<juce::PluginDescription> plugins;
    plugins.add(plugin("tape Echo", "VST3", "North", "Fx|Delay", 1));
    plugins.add(plugin("Hiss Gate", "VST", "south", "Restoration", 2));
    plugins.add(plugin("Plate", "VST3", "North", "Fx|Reverb", 3));
    plugins.add(plugin("Air", "VST", "South", "", 4));
    plugins.add(plugin("No format", "", "North", "Fx", 5));
    plugins.add(plugin("Synth", "VST3", "North", "Instrument|Synth", 6));

    struct Case
    {
        int sorting;
        std::vector<std::string> tree;
    };
    // Sorting 2 groups by format and maker, 3 by format and category, 1 by format, category and
    // maker, and 0 adds nothing. "Plate" has index 2 and so id 102 in all three trees. Index 4 has
    // no format and appears nowhere; "Synth" (105) shows up under its maker but drops out wherever
    // category is a level, since its category yields no group.
    const Case cases[] = {
        {2,
         // "south" and "South" are one group, named as first met in name order.
         {"VST/", "  South/", "    Air=103", "    Hiss Gate=101", "VST3/", "  North/", "    Plate=102", "    Synth=105",
          "    tape Echo=100"}},
        {3,
         {"VST/", "  Restoration/", "    Hiss Gate=101", "  Unspecified/", "    Air=103", "VST3/", "  Delay/",
          "    tape Echo=100", "  Reverb/", "    Plate=102"}},
        {1,
         {"VST/", "  Restoration/", "    south/", "      Hiss Gate=101", "  Unspecified/", "    South/",
          "      Air=103", "VST3/", "  Delay/", "    North/", "      tape Echo=100", "  Reverb/", "    North/",
          "      Plate=102"}},
        {0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sorting);
        AbstractMenuItem root;
        const auto entries = PlugInMenuBuilder::addToAbstractMenu(root, plugins, 100, c.sorting);
        std::vector<std::string> lines;
        describe(root, 0, lines);
        EXPECT_EQ(lines, c.tree);
        // Taking the base 100 off an entry's id must give the index of the same plug-in in the
        // input array.
        for (const auto& entry : entries)
            EXPECT_EQ(plugins[entry.id - 100].createIdentifierString(), entry.description.createIdentifierString());
    }
}

TEST(RecentPlugInsList, KeepsEachPlugInOnceNewestFirstAndAtMostTen)
{
    velmor::RecentPlugInsList recent;
    recent.add(plugin("A", "VST3", "M", "Fx", 1));
    recent.add(plugin("B", "VST3", "M", "Fx", 2));
    recent.add(plugin("A", "VST3", "M", "Fx", 1));
    ASSERT_EQ(recent.getEntries().size(), 2u);
    EXPECT_EQ(recent.getEntries().front().name, "A");
    EXPECT_EQ(recent.getEntries().back().name, "B");

    // Thirteen different plug-ins have now been added. The three oldest, A, B and P0, fall off the
    // end, which leaves P10 down to P1.
    for (int i = 0; i < 11; ++i)
        recent.add(plugin("P" + juce::String(i), "VST", "M", "Fx", 100 + i));
    ASSERT_EQ(recent.getEntries().size(), 10u);
    EXPECT_EQ(recent.getEntries().front().name, "P10");
    EXPECT_EQ(recent.getEntries().back().name, "P1");
}
} // namespace plugInMenuBuilderTest
