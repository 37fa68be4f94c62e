/*
 * Checks that a dock tree written to XML and loaded again gives the same tree. The helpers
 * rearrange a fresh set of five panels through the root's own calls, then compare the compact text
 * from describe, the XML itself and the set of shown panels before and after loading. Other tests
 * look at the element structure, tab order, node ids and floating windows, and one passes the file
 * through an outside parser. Loading rebuilds nodes and windows but reuses the panels, so nodes
 * and windows are looked up again afterwards.
 */
#include "gui/docking/DockingState.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"

#include <functional>

using velmor::ui::DockableComponent;
using velmor::ui::DockingState;
using velmor::ui::DockPosition;
using velmor::ui::ResizeMode;

namespace dockingStateTest
{
using namespace zelvane::test;

namespace
{
// The tree as FivePanels builds it: the meters stacked at the document's right, the two tabs below
// both. T1 marks the second tab, the last one docked, as selected.
const char* const defaultTree =
    "H[V[C(Wizard)s,H[C(Level Meter)f,C(Correlation Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s";

// Undocks before looking up the target, because removing a panel can reshape the tree and a node
// found earlier might no longer fit.
void move(FivePanels& f, DockableComponent& panel, const char* target, DockPosition position)
{
    f.root->undock(&panel);
    auto* node = f.root->findDockWithContent(target);
    ASSERT_NE(node, nullptr) << target;
    node->dock(position, &panel, ResizeMode::Fixed);
}

// Drops the floating panel on a main target, as releasing its window there does.
void dropOnMainTarget(FivePanels& f, DockableComponent& panel, const char* buttonName)
{
    // The first update, at the root's corner, only brings up the targets; the one in the loop then
    // puts the pointer on the named one.
    f.root->updateDockOptions(&panel, f.root->getScreenPosition());
    for (auto* button : f.root->getDockButtons())
        if (button->getName() == buttonName)
            f.root->updateDockOptions(&panel, button->getScreenBounds().getCentre());
    // Takes the newest window, so the panel must have been floated last. It is fetched before
    // docking and deleted afterwards, since completing the dock takes the panel out but leaves the
    // window alive.
    auto* window = f.root->getFloatingWindows().back();
    ASSERT_TRUE(f.root->completeDock(&panel));
    delete window;
}

// Loads the tree's own XML back into it and returns the resulting text. The second XML is written
// after the deferred updates, so layout changes they cause show up as a difference from the first.
std::string saveAndRestore(FivePanels& f, std::string& firstXml, std::string& secondXml)
{
    const auto saved = f.root->createStateXml();
    firstXml = saved->toString().toStdString();
    f.root->loadStateFromXml(saved.get());
    settle();
    secondXml = f.root->createStateXml()->toString().toStdString();
    return describe(*f.root);
}

// Compares panel identity, so a restore that showed another object of the same name would be
// noticed.
std::set<DockableComponent*> shownPanels(FivePanels& f)
{
    std::set<DockableComponent*> shown;
    for (auto* panel : f.panels())
        if (f.root->isShown(panel))
            shown.insert(panel);
    return shown;
}
} // namespace

TEST(DockingState, OperationsSurviveSaveAndRestore)
{
    struct Case
    {
        const char* name;
        std::function<void(FivePanels&)> apply;
        const char* expected;
    };
    // Docking beside a panel wraps just that panel: Correlation Meter left of Wizard turns
    // C(Wizard)s into V[C(Correlation Meter)f,C(Wizard)s]s, and the new split takes over the s. A
    // split left with one child, such as H[C(Level Meter)f]f, is kept.
    const Case cases[] = {
        {"default", [](FivePanels&) {}, defaultTree},
        {"beside", [](FivePanels& f) { move(f, f.correlation, "Wizard", DockPosition::Left); },
         "H[V[V[C(Correlation Meter)f,C(Wizard)s]s,H[C(Level Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s"},
        {"above", [](FivePanels& f) { move(f, f.timeDisplay, "Level Meter", DockPosition::Up); },
         "H[V[C(Wizard)s,H[H[C(Time Display)f,C(Level Meter)f]f,C(Correlation Meter)f]f]s,C(Spectrum Analyzer)f]s"},
        {"below", [](FivePanels& f) { move(f, f.level, "Wizard", DockPosition::Down); },
         "H[V[H[C(Wizard)s,C(Level Meter)f]s,H[C(Correlation Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s"},
        {"as a tab", [](FivePanels& f) { move(f, f.correlation, "Level Meter", DockPosition::Center); },
         "H[V[C(Wizard)s,H[T1(Level Meter,Correlation Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s"},
        {"close", [](FivePanels& f) { f.root->undock(&f.spectrum); },
         "H[V[C(Wizard)s,H[C(Level Meter)f,C(Correlation Meter)f]f]s,C(Time Display)f]s"},
        {"show again",
         [](FivePanels& f)
         {
             // The panel returns to its former strip and is selected again, so the expected text
             // equals the default tree.
             f.root->undock(&f.spectrum);
             f.root->toggleDockState(&f.spectrum, "Spectrum Analyzer", DockPosition::Center);
         },
         "H[V[C(Wizard)s,H[C(Level Meter)f,C(Correlation Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s"},
        {"float",
         [](FivePanels& f)
         {
             f.root->undock(&f.level);
             f.root->dock(DockPosition::Floating, &f.level, ResizeMode::Fixed);
         },
         "H[V[C(Wizard)s,H[C(Correlation Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s F(Level Meter)"},
        {"dock back",
         [](FivePanels& f)
         {
             // The main target docks at the root, so the meter ends in a new outermost split and
             // not back above the other meter.
             f.root->undock(&f.level);
             f.root->dock(DockPosition::Floating, &f.level, ResizeMode::Fixed);
             dropOnMainTarget(f, f.level, "mainDockRight");
         },
         "V[H[V[C(Wizard)s,H[C(Correlation Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s,C(Level Meter)f]s"},
    };
    for (const auto& c : cases)
    {
        FivePanels f;
        // Declared after the panels, so it is destroyed before them.
        OnScreen screen(*f.root);
        c.apply(f);
        settle();
        const auto before = describe(*f.root);
        EXPECT_EQ(before, c.expected) << c.name;
        const auto shown = shownPanels(f);
        std::string firstXml, secondXml;
        EXPECT_EQ(saveAndRestore(f, firstXml, secondXml), before) << c.name;
        // The XML also carries sizes, which the text form leaves out.
        EXPECT_EQ(secondXml, firstXml) << c.name;
        EXPECT_EQ(shownPanels(f), shown) << c.name;
    }
}

TEST(DockingState, WritesTheTreeAsElements)
{
    FivePanels f;
    const auto xml = f.root->createStateXml();
    EXPECT_EQ(xml->getTagName(), "MAIN");
    auto* top = xml->getFirstChildElement();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->getTagName(), "HORIZONTAL-SPLIT");
    // Attributes are checked by index, so their written order is part of the test.
    EXPECT_EQ(top->getAttributeName(0), "RESIZE-MODE");
    EXPECT_EQ(top->getAttributeName(1), "WIDTH");
    EXPECT_EQ(top->getAttributeName(2), "HEIGHT");
    EXPECT_EQ(top->getIntAttribute("WIDTH"), 1000);
    EXPECT_EQ(top->getIntAttribute("HEIGHT"), 800);
    auto* upper = top->getChildElement(0);
    EXPECT_EQ(upper->getTagName(), "VERTICAL-SPLIT");
    EXPECT_EQ(upper->getChildElement(0)->getStringAttribute("NAME"), "Wizard");
    auto* tabs = top->getChildElement(1);
    ASSERT_EQ(tabs->getTagName(), "TABS");
    EXPECT_EQ(tabs->getAttributeName(0), "SELECTEDINDEX");
    // The index counts in strip order, not in written order: 1 means Spectrum Analyzer, although
    // it is the first child element.
    EXPECT_EQ(tabs->getIntAttribute("SELECTEDINDEX"), 1);
    // Written from the last tab of the strip to the first.
    EXPECT_EQ(tabs->getChildElement(0)->getStringAttribute("NAME"), "Spectrum Analyzer");
    EXPECT_EQ(tabs->getChildElement(1)->getStringAttribute("NAME"), "Time Display");
    // A tab carries its name alone, without a size or resize mode of its own.
    EXPECT_EQ(tabs->getChildElement(0)->getNumAttributes(), 1);
}

TEST(DockingState, TabOrderAndSelectionComeBack)
{
    FivePanels f;
    auto* node = f.root->findDockWithContent("Wizard");
    node->dock(DockPosition::Center, &f.level, ResizeMode::Fixed);
    f.root->undock(&f.correlation);
    node->dock(DockPosition::Center, &f.correlation, ResizeMode::Fixed);
    auto* pane = node->getTabPane();
    // Selects the middle tab, so a restore that fell back to the first or the last one would fail.
    pane->setSelectedTab(&f.level);
    EXPECT_EQ(describe(*node), "T1(Wizard,Level Meter,Correlation Meter)s");
    const auto xml = f.root->createStateXml();
    f.root->loadStateFromXml(xml.get());
    // The strip comes back in its order, with the same tab selected; the main document is a tab too.
    const auto text = describe(*f.root);
    EXPECT_NE(text.find("T1(Wizard,Level Meter,Correlation Meter)s"), std::string::npos) << text;
}

TEST(DockingState, ReadingClosesEveryFloatingWindowAndTakesNewIds)
{
    FivePanels f;
    // Saved while nothing floats, so loading it has to remove the window opened below.
    const auto xml = f.root->createStateXml();
    f.root->undock(&f.level);
    f.root->dock(DockPosition::Floating, &f.level, ResizeMode::Fixed);
    ASSERT_EQ(f.root->getFloatingWindows().size(), 1u);
    const auto idBefore = f.root->findDockWithContent("Wizard")->getId();
    f.root->loadStateFromXml(xml.get());
    // Checked before the message loop runs: the windows must be gone when the load returns.
    EXPECT_TRUE(f.root->getFloatingWindows().empty());
    EXPECT_EQ(describe(*f.root), defaultTree);
    const auto idAfter = f.root->findDockWithContent("Wizard")->getId();
    f.root->loadStateFromXml(xml.get());
    EXPECT_EQ(describe(*f.root), defaultTree);
    // Ids keep growing with each load, even when the same layout is loaded twice, so an id from
    // before a load finds no new node.
    EXPECT_GT(f.root->findDockWithContent("Wizard")->getId(), idAfter);
    EXPECT_GT(idAfter, idBefore);
    settle();
}

TEST(DockingState, FloatingWindowComesBackWithItsBounds)
{
    FivePanels f;
    OnScreen screen(*f.root);
    f.root->undock(&f.level);
    f.root->dock(DockPosition::Floating, &f.level, ResizeMode::Fixed);
    auto* window = f.root->getFloatingWindows().front();
    // Bounds chosen by hand, so a window reopened at a default place or size would not match.
    window->setBounds(120, 140, 300, 260);
    const auto xml = f.root->createStateXml();
    f.root->loadStateFromXml(xml.get());
    ASSERT_EQ(f.root->getFloatingWindows().size(), 1u);
    auto* again = f.root->getFloatingWindows().front();
    EXPECT_NE(again, window);
    EXPECT_EQ(again->getBounds(), juce::Rectangle<int>(120, 140, 300, 260));
    EXPECT_TRUE(again->isAlwaysOnTop());
    settle();
}

TEST(DockingState, WrittenLayoutPassesXmllint)
{
    // Without the program the test fails rather than being skipped.
    ASSERT_TRUE(haveProgram("xmllint"));
    FivePanels f;
    f.root->undock(&f.level);
    f.root->dock(DockPosition::Floating, &f.level, ResizeMode::Fixed);
    // Names with markup characters must still give a well-formed document.
    f.correlation.m_name = "Corr <L&R> \"meter\"";
    f.root->undock(&f.correlation);
    f.root->findDockWithContent("Wizard")->dock(DockPosition::Center, &f.correlation, ResizeMode::Fixed);
    ScratchFolder scratch;
    const juce::File file(scratch.child("docking-state.xml"));
    ASSERT_TRUE(f.root->createStateXml()->writeTo(file));
    // An exit status of 0 means the document is well formed. The quotes keep a path with spaces in
    // one piece.
    EXPECT_EQ(runCommand("xmllint --noout '" + file.getFullPathName().toStdString() + "'"), 0);
    // And it reads back through the hardened reader to the same tree.
    std::string error;
    const auto read = DockingState::read(file.loadFileAsString(), error);
    ASSERT_NE(read, nullptr) << error;
    // This text contains the renamed panel, so equality also shows that the name survived escaping
    // and still finds its panel.
    const auto before = describe(*f.root);
    f.root->loadStateFromXml(read.get());
    EXPECT_EQ(describe(*f.root), before);
    settle();
}
} // namespace dockingStateTest
