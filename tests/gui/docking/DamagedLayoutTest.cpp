// Layouts from the settings file are outside input: whatever they say, every panel ends up
// docked, floating, or hidden and restorable, and each panel is placed at most once.

#include "gui/docking/DockingState.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <map>

using velmor::ui::ComponentDock;
using velmor::ui::DockingState;
using velmor::ui::DockPosition;

namespace damagedLayoutTest
{
using namespace zelvane::test;

namespace
{
// The tree a fresh FivePanels starts with. It is the expected result whenever a layout is refused
// or does not place the main document.
const char* const defaultTree =
    "H[V[C(Wizard)s,H[C(Level Meter)f,C(Correlation Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s";

// Adds up how often each panel appears in the tree. Splits fall to the default branch and are
// followed through their child nodes, so panels at any depth are counted.
void countPlaces(ComponentDock& node, std::map<juce::Component*, int>& places)
{
    switch (node.getDockType())
    {
    case ComponentDock::Content:
        ++places[node.getContent()];
        break;
    case ComponentDock::Tabs:
        for (auto* tab : node.getTabPane()->getTabComponents())
            ++places[tab];
        break;
    default:
        for (auto* child : node.getChildNodes())
            countPlaces(*child, places);
    }
}

// Covers docked and floating places together. A panel that is nowhere has no entry, and indexing
// the returned map then gives 0, which the tests read as hidden.
std::map<juce::Component*, int> places(FivePanels& f)
{
    std::map<juce::Component*, int> result;
    countPlaces(*f.root, result);
    for (auto* window : f.root->getFloatingWindows())
        if (auto* content = window->getContentComponent())
            ++result[content];
    return result;
}

// Checks a node, the lengths stored in its split, and then its children. The isfinite test is
// needed because a NaN compares false with any limit and would pass the size comparison.
bool sizesInRange(ComponentDock& node)
{
    const auto ok = node.getWidth() >= 0 && node.getWidth() <= DockingState::maxLength && node.getHeight() >= 0 &&
                    node.getHeight() <= DockingState::maxLength;
    if (auto* split = node.getSplitPane())
        for (const auto& panel : split->m_panels)
            if (!std::isfinite(panel.currentSize) || panel.currentSize > DockingState::maxLength)
                return false;
    for (auto* child : node.getChildNodes())
        if (!sizesInRange(*child))
            return false;
    return ok;
}

// Every split holds nothing but the next one, and the innermost holds the Level Meter. The text is
// well formed at any depth, so only the depth itself can be the reason to refuse it.
std::string deepNesting(int depth)
{
    std::string text = "<MAIN>";
    for (int i = 0; i < depth; ++i)
        text += "<VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"800\">";
    text += "<CONTENT NAME=\"Level Meter\" WIDTH=\"100\" HEIGHT=\"100\"/>";
    for (int i = 0; i < depth; ++i)
        text += "</VERTICAL-SPLIT>";
    return text + "</MAIN>";
}

// The nested splits without the "MAIN" around them.
std::string inner(int depth)
{
    const auto text = deepNesting(depth);
    // Cuts the 6 characters of the opening MAIN tag and the 7 of the closing one, so the wrapper's
    // spelling in deepNesting and these numbers must change together.
    return text.substr(6, text.size() - 6 - 7);
}

// A sound split, 860 + 140 = 1000 wide, that the cases embed. The unknown names case cuts off its
// last 17 characters, exactly the closing tag, to add more children before closing it again;
// anything appended here would break that.
const std::string wizardAndLevel = "<VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"800\">"
                                   "<CONTENT NAME=\"Wizard\" RESIZE-MODE=\"1\" WIDTH=\"860\" HEIGHT=\"800\"/>"
                                   "<CONTENT NAME=\"Level Meter\" RESIZE-MODE=\"0\" WIDTH=\"140\" HEIGHT=\"800\"/>"
                                   "</VERTICAL-SPLIT>";
} // namespace

TEST(DamagedLayout, NeverLosesAPanel)
{
    struct Case
    {
        const char* name;
        std::string text;
        // Says whether the text is accepted as a layout at all, not whether its tree is used: an
        // empty MAIN element is readable and still leads to the default tree.
        bool readable;
        // The result of describe() right after loading, with floating windows listed as F after
        // the tree.
        const char* expected;
    };
    // Some outcomes follow from a precedence. Of two places in the tree the first wins, and a
    // docked place wins over a floating one. Unknown names are dropped, and a tab group left with
    // one tab becomes plain content. In the duplicate tabs case two tabs remain, so the saved
    // index 2 fits neither and the selection is -1. Nesting 300 deep makes the whole text
    // unreadable, while a subtree just past maxDepth costs only that subtree: the Wizard stays and
    // the Level Meter is hidden.
    const Case cases[] = {
        {"not XML", "DOCKING", false, defaultTree},
        {"empty", "", false, defaultTree},
        {"another document", "<LAYOUT><CONTENT NAME=\"Wizard\"/></LAYOUT>", false, defaultTree},
        {"entity expansion", "<!DOCTYPE MAIN [<!ENTITY a \"aaaaaaaa\">]><MAIN>&a;</MAIN>", false, defaultTree},
        {"truncated", "<MAIN><VERTICAL-SPLIT><CONTENT NAME=\"Wizard\"/>", false, defaultTree},
        {"no tree", "<MAIN/>", true, defaultTree},
        {"main document missing",
         "<MAIN><VERTICAL-SPLIT><CONTENT NAME=\"Level Meter\"/><CONTENT NAME=\"Time "
         "Display\"/></VERTICAL-SPLIT></MAIN>",
         true, defaultTree},
        {"main document only floating", "<MAIN><CONTENT NAME=\"Level Meter\"/><FLOATING NAME=\"Wizard\"/></MAIN>", true,
         defaultTree},
        {"only the main document", "<MAIN><CONTENT NAME=\"Wizard\"/></MAIN>", true, "C(Wizard)s"},
        {"unknown names",
         "<MAIN>" + wizardAndLevel.substr(0, wizardAndLevel.size() - 17) +
             "<CONTENT NAME=\"Oscilloscope\"/><TABS><CONTENT NAME=\"Nothing\"/></TABS></VERTICAL-SPLIT></MAIN>",
         true, "V[C(Wizard)s,C(Level Meter)f]s"},
        {"unknown tags", "<MAIN><PANEL NAME=\"Wizard\"/>" + wizardAndLevel + "<SOMETHING/></MAIN>", true,
         "V[C(Wizard)s,C(Level Meter)f]s"},
        {"duplicate in the tree",
         "<MAIN><HORIZONTAL-SPLIT>" + wizardAndLevel +
             "<CONTENT NAME=\"Level Meter\"/><CONTENT NAME=\"Wizard\"/></HORIZONTAL-SPLIT></MAIN>",
         true, "H[V[C(Wizard)s,C(Level Meter)f]s]s"},
        {"duplicate tabs",
         "<MAIN><HORIZONTAL-SPLIT><CONTENT NAME=\"Wizard\"/><TABS SELECTEDINDEX=\"2\"><CONTENT NAME=\"Time Display\"/>"
         "<CONTENT NAME=\"Time Display\"/><CONTENT NAME=\"Spectrum Analyzer\"/></TABS></HORIZONTAL-SPLIT></MAIN>",
         true, "H[C(Wizard)f,T-1(Spectrum Analyzer,Time Display)f]s"},
        {"tab group of one",
         "<MAIN><HORIZONTAL-SPLIT><CONTENT NAME=\"Wizard\"/><TABS><CONTENT NAME=\"Time Display\"/>"
         "<CONTENT NAME=\"Radar\"/></TABS></HORIZONTAL-SPLIT></MAIN>",
         true, "H[C(Wizard)f,C(Time Display)f]s"},
        {"empty splits and tabs",
         "<MAIN><HORIZONTAL-SPLIT><VERTICAL-SPLIT/><TABS/><CONTENT NAME=\"Wizard\"/>"
         "</HORIZONTAL-SPLIT></MAIN>",
         true, "H[C(Wizard)f]s"},
        {"floating and docked",
         "<MAIN>" + wizardAndLevel +
             "<FLOATING NAME=\"Level Meter\" POSITION=\"10 10 100 100\"/>"
             "<FLOATING NAME=\"Time Display\" POSITION=\"10 10 100 100\"/>"
             "<floating NAME=\"Time Display\" POSITION=\"30 30 100 100\"/></MAIN>",
         true, "V[C(Wizard)s,C(Level Meter)f]s F(Time Display)"},
        {"sizes out of range",
         "<MAIN><VERTICAL-SPLIT RESIZE-MODE=\"0\" WIDTH=\"-500\" HEIGHT=\"99999999999999\">"
         "<CONTENT NAME=\"Wizard\" RESIZE-MODE=\"0\" WIDTH=\"-1\" HEIGHT=\"1e300\"/>"
         "<CONTENT NAME=\"Level Meter\" RESIZE-MODE=\"0\" WIDTH=\"0\" HEIGHT=\"abc\"/></VERTICAL-SPLIT></MAIN>",
         true, "V[C(Wizard)f,C(Level Meter)f]s"},
        {"resize modes out of range",
         "<MAIN><VERTICAL-SPLIT RESIZE-MODE=\"7\"><CONTENT NAME=\"Wizard\" RESIZE-MODE=\"-1\"/>"
         "<CONTENT NAME=\"Level Meter\" RESIZE-MODE=\"x\"/></VERTICAL-SPLIT></MAIN>",
         true, "V[C(Wizard)s,C(Level Meter)s]s"},
        {"window positions out of range",
         "<MAIN><CONTENT NAME=\"Wizard\"/><FLOATING NAME=\"Level Meter\" POSITION=\"fs 99999999 0 -5 100\"/>"
         "<FLOATING NAME=\"Time Display\" POSITION=\"10 10 100 100 frame 1 2 3\"/>"
         "<FLOATING NAME=\"Spectrum Analyzer\" POSITION=\"\"/></MAIN>",
         true, "C(Wizard)s F(Level Meter) F(Time Display) F(Spectrum Analyzer)"},
        {"deep nesting", deepNesting(300), false, defaultTree},
        {"nesting beyond the limit",
         "<MAIN><VERTICAL-SPLIT><CONTENT NAME=\"Wizard\"/>" + inner(DockingState::maxDepth + 1) +
             "</VERTICAL-SPLIT></MAIN>",
         true, "V[C(Wizard)f]s"},
    };
    for (const auto& c : cases)
    {
        // A new set of panels for each case, since loading and toggling change where the panels
        // are and what they remember.
        FivePanels f;
        // Saves the untouched tree as the fallback. This has to happen before loading, because a
        // refused layout is replaced by it.
        f.root->setDefaultLayout(f.root->createStateXml());
        std::string error;
        EXPECT_EQ(f.root->loadStateFromText(c.text, error), c.readable) << c.name << ": " << error;
        // The return value and the message must agree: a readable text leaves the message empty, a
        // refused one fills it.
        EXPECT_EQ(error.empty(), c.readable) << c.name;
        settle();
        EXPECT_EQ(describe(*f.root), c.expected) << c.name;
        EXPECT_TRUE(sizesInRange(*f.root)) << c.name;
        // The main document is held to a stricter rule than the rest: exactly one place straight
        // after loading, without any toggle.
        EXPECT_EQ(places(f)[&f.document], 1) << c.name;
        for (auto* panel : f.panels())
        {
            EXPECT_LE(places(f)[panel], 1) << c.name << ": " << panel->m_name;
            // Only hidden panels are toggled, because toggling a shown one would hide it. Being
            // shown afterwards is what proves that the layout did not lose the panel.
            if (!f.root->isShown(panel))
                f.root->toggleDockState(panel, panel->m_name, DockPosition::Center);
            EXPECT_TRUE(f.root->isShown(panel)) << c.name << ": " << panel->m_name;
        }
        // A second pass once every panel has been restored, so that a restore which displaced or
        // duplicated a panel checked earlier is noticed as well.
        for (auto* panel : f.panels())
            EXPECT_EQ(places(f)[panel], 1) << c.name << ": " << panel->m_name;
        settle();
    }
}

TEST(DamagedLayout, CleaningKeepsAGoodLayoutAsItIs)
{
    FivePanels f;
    const auto saved = f.root->createStateXml();
    // The cleaner takes plain void pointers, so the registered panels are copied entry by entry
    // into a map of that type.
    std::map<juce::String, void const*> panels;
    for (const auto& entry : f.root->getRegisteredPanels())
        panels[entry.first] = entry.second;
    const auto clean = DockingState::clean(*saved, panels, "Wizard");
    ASSERT_NE(clean, nullptr);
    // With false the order of attributes counts too, so cleaning must hand back a good layout
    // without even rearranging it.
    EXPECT_TRUE(clean->isEquivalentTo(saved.get(), false));
}

// The last argument is the fallback. -99 lies inside the allowed range but is none of the numbers
// written in the texts, so a fallback cannot be mistaken for a number that was read.
TEST(DamagedLayout, ReadsNumbersAsTheLayoutWritesThem)
{
    struct Case
    {
        const char* text;
        int expected;
    };
    // Spaces around a number and a leading sign are accepted, but the rest must be digits: 12abc
    // gives the fallback and not 12, and 1e3 is not read as 1000. A number that is valid but too
    // large is limited instead, so twenty nines become 1000 even though they fit no int.
    const Case cases[] = {{"42", 42},
                          {" -7 ", -7},
                          {"+3", 3},
                          {"", -99},
                          {"-", -99},
                          {"1e3", -99},
                          {"12abc", -99},
                          {"0x10", -99},
                          {"99999999999999999999", 1000},
                          {"-99999999999", -1000}};
    for (const auto& c : cases)
        EXPECT_EQ(DockingState::readNumber(c.text, -1000, 1000, -99), c.expected) << c.text;
}
} // namespace damagedLayoutTest
