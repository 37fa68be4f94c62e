/*
 * Builds small trees of dock nodes and checks how docking, undocking, toggling and closing reshape
 * them. A node shows one panel, a tab group or a split whose panels are nodes again, and it
 * changes from one kind to another in place, so the root stays the same object. Panels remember
 * the node and position they were last docked at, which lets a toggle put them back. Replaced
 * structures are deleted later from the message loop, so several tests let it run before they
 * check the tree or end.
 */
#include "gui/widgets/IconButton.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::ComponentDock;
using velmor::ui::DockPosition;
using velmor::ui::ResizeMode;
using velmor::ui::SplitPane;
using velmor::ui::TabPane;

using namespace zelvane::test;

namespace
{
// A root of 1000 by 800 that shows the document, plus three panels to dock. The root is declared
// last and so destroyed first, while the panels its nodes point to still exist.
struct Tree
{
    Tree()
    {
        root.setSize(1000, 800);
        root.setContent(&document);
        root.setDockType(ComponentDock::Content);
    }
    // Detaches the children without deleting them, before the members are destroyed.
    ~Tree() { root.removeAllChildren(); }

    TestPanel document{"Wizard", "Cleaning Wizard", 1000, 800};
    TestPanel a{"A", "A", 140, 300};
    TestPanel b{"B", "B", 600, 600};
    TestPanel c{"C", "C", 200, 200};
    ComponentDock root;
};

// Steps through the container with an iterator and does no range check, so the index must be below
// getNumPanels(). The reference points into the split and should not be kept across a change to
// the tree.
SplitPane::PanelInfo const& panelAt(SplitPane& split, int index)
{
    auto it = split.m_panels.begin();
    std::advance(it, index);
    return *it;
}
} // namespace

TEST(ComponentDock, DockingRightSplitsTheRoot)
{
    Tree t;
    auto* node = t.root.dock(DockPosition::Right, &t.a, ResizeMode::Fixed);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getContent(), &t.a);
    // The root keeps its id and becomes the split; its former content moves into a new node with
    // an id of its own.
    EXPECT_EQ(t.root.getId(), 0);
    EXPECT_EQ(t.root.getDockType(), ComponentDock::VerticalSplit);
    auto* split = t.root.getSplitPane();
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->getNumPanels(), 2);
    auto* first = dynamic_cast<ComponentDock*>(panelAt(*split, 0).component);
    EXPECT_EQ(first->getContent(), &t.document);
    EXPECT_NE(first->getId(), 0);
    // The new panel gets its own width of 140 and the rest goes to the old content: 1000 - 140 =
    // 860.
    EXPECT_FLOAT_EQ(panelAt(*split, 0).desiredSize, 860.0f);
    EXPECT_EQ(panelAt(*split, 1).component, node);
    EXPECT_FLOAT_EQ(panelAt(*split, 1).desiredSize, 140.0f);
    // The panel stores the id of the node it was docked against, here the root's 0, not the id of
    // the node that now holds it.
    EXPECT_EQ(t.a.m_lastDockId, 0);
    EXPECT_EQ(t.a.m_lastPosition, DockPosition::Right);
    EXPECT_EQ(t.root.getRegisteredPanels().at("A"), &t.a);
}

TEST(ComponentDock, DockingDownAddsTheTitleBarToTheNewLength)
{
    Tree t;
    auto* node = t.root.dock(DockPosition::Down, &t.b, ResizeMode::Fixed);
    ASSERT_NE(node, nullptr);
    auto* split = t.root.getSplitPane();
    EXPECT_EQ(t.root.getDockType(), ComponentDock::HorizontalSplit);
    EXPECT_FLOAT_EQ(panelAt(*split, 0).desiredSize, 400.0f);
    // The panel is 600 high but gets 400, half of the root's 800, plus 24 for its title bar. The
    // two desired lengths add up to 824, more than the root has, so they are wishes and not final
    // sizes.
    EXPECT_FLOAT_EQ(panelAt(*split, 1).desiredSize, 424.0f);
    EXPECT_EQ(node->getTitleHeight(), 24);
    EXPECT_NE(node->getCloseButton(), nullptr);
}

TEST(ComponentDock, DockingCenterMakesAndGrowsATabPane)
{
    Tree t;
    // Docking in the center converts the node itself, so the call returns the root and not a new
    // node.
    EXPECT_EQ(t.root.dock(DockPosition::Center, &t.a, ResizeMode::Fixed), &t.root);
    EXPECT_EQ(t.root.getDockType(), ComponentDock::Tabs);
    auto* pane = t.root.getTabPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->getTabComponents(), (juce::Array<juce::Component*>{&t.document, &t.a}));
    EXPECT_EQ(pane->getSelectedTab(), &t.a);
    // A further panel joins the existing pane; the pointer taken above is still the right one and
    // now counts three tabs.
    t.root.dock(DockPosition::Center, &t.b, ResizeMode::Fixed);
    EXPECT_EQ(pane->getNumTabs(), 3);
    EXPECT_TRUE(t.root.isDocked(&t.b));
}

TEST(ComponentDock, UndockingCollapsesSplitsAndTabs)
{
    Tree t;
    auto* right = t.root.dock(DockPosition::Right, &t.a, ResizeMode::Fixed);
    right->dock(DockPosition::Down, &t.b, ResizeMode::Fixed);
    // In this notation V and H are splits, T is a tab group followed by its selected index, and C
    // is a single panel. The trailing f marks nodes docked as Fixed, s those that stretch.
    EXPECT_EQ(describe(t.root), "V[C(Wizard)s,H[C(A)f,C(B)f]f]s");
    EXPECT_TRUE(t.root.undock(&t.b));
    // A split left with one panel stays a split. Only when A goes too is the empty inner split
    // removed, and the root still keeps its own split around the document.
    EXPECT_EQ(describe(t.root), "V[C(Wizard)s,H[C(A)f]f]s");
    EXPECT_TRUE(t.root.undock(&t.a));
    EXPECT_EQ(describe(t.root), "V[C(Wizard)s]s");
    EXPECT_FALSE(t.root.undock(&t.a));
    settle();

    Tree tabs;
    tabs.root.dock(DockPosition::Center, &tabs.a, ResizeMode::Fixed);
    // Tabs behave differently from splits: as soon as one tab is left, the node goes back to plain
    // content with a title bar.
    EXPECT_TRUE(tabs.root.undock(&tabs.a));
    EXPECT_EQ(tabs.root.getDockType(), ComponentDock::Content);
    EXPECT_EQ(tabs.root.getContent(), &tabs.document);
    EXPECT_EQ(tabs.root.getTitleHeight(), 24);
    settle();
}

TEST(ComponentDock, SearchesTheTree)
{
    Tree t;
    // The document was placed with setContent and not by docking, and isDocked does not count it
    // here.
    EXPECT_FALSE(t.root.isDocked(&t.document));
    auto* node = t.root.dock(DockPosition::Left, &t.a, ResizeMode::Fixed);
    EXPECT_EQ(t.root.findDock(node->getId()), node);
    EXPECT_EQ(t.root.findDock(999), nullptr);
    EXPECT_EQ(t.root.findDockWithContent("A"), node);
    EXPECT_EQ(t.root.findDockWithContent("nothing"), nullptr);
    EXPECT_TRUE(t.root.isDocked(&t.a));
    EXPECT_FALSE(t.root.isDocked(&t.b));
}

TEST(ComponentDock, ToggleHidesAndShowsAgainWhereThePanelWas)
{
    Tree t;
    t.root.dock(DockPosition::Right, &t.a, ResizeMode::Fixed);
    t.root.toggleDockState(&t.a, {}, DockPosition::Center);
    EXPECT_FALSE(t.root.isDocked(&t.a));
    // The Center argument loses against the position the panel remembers, so A returns to the
    // right.
    t.root.toggleDockState(&t.a, {}, DockPosition::Center);
    EXPECT_TRUE(t.root.isDocked(&t.a));
    EXPECT_EQ(t.a.m_lastPosition, DockPosition::Right);
    settle();
}

TEST(ComponentDock, ToggleFloatsAPanelWhoseNodeIsGone)
{
    Tree t;
    // No node has this id, so there is no place to go back to and the toggle opens a window
    // instead.
    t.a.m_lastDockId = 4711;
    t.root.toggleDockState(&t.a, {}, DockPosition::Center);
    ASSERT_EQ(t.root.getFloatingWindows().size(), 1u);
    auto* window = t.root.getFloatingWindows().front();
    EXPECT_EQ(window->getContentComponent(), &t.a);
    EXPECT_EQ(window->getWidth(), 140);
    // The panel's height of 300 plus 24, the height a title bar has in the docked nodes.
    EXPECT_EQ(window->getHeight(), 324);
    // Shown in a window: toggling again closes it.
    t.root.toggleDockState(&t.a, {}, DockPosition::Center);
    EXPECT_TRUE(t.root.getFloatingWindows().empty());
}

TEST(ComponentDock, CenterOnASplitNodeDocksAsATabOfItsFirstPanel)
{
    Tree t;
    t.root.dock(DockPosition::Right, &t.a, ResizeMode::Fixed);
    // The root is already a split and cannot hold tabs itself, so the panel joins the document in
    // the first node, where it becomes the selected tab 1.
    auto* node = t.root.dock(DockPosition::Center, &t.b, ResizeMode::Fixed);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(t.root.isDocked(&t.b));
    EXPECT_EQ(describe(t.root), "V[T1(Wizard,B)s,C(A)f]s");
}

// The close button undocks its own node; the tree must not delete the node (and the button)
// while the click is still being handled.
TEST(ComponentDock, CloseButtonUndocksOnlyAfterTheClickWasHandled)
{
    Tree t;
    auto* right = t.root.dock(DockPosition::Right, &t.a, ResizeMode::Fixed);
    auto* lower = right->dock(DockPosition::Down, &t.b, ResizeMode::Fixed);
    ASSERT_NE(lower, nullptr);
    t.root.undock(&t.document);
    t.root.undock(&t.b);
    settle();
    EXPECT_EQ(describe(t.root), "V[H[C(A)f]f]s");
    // The node that shows A: emptying its split empties the root's split in turn, which deletes
    // the structures that hold this node.
    auto* holder = t.root.findDockWithContent("A");
    ASSERT_NE(holder, nullptr);
    auto* close = holder->getCloseButton();
    ASSERT_NE(close, nullptr);
    juce::Component::SafePointer<ComponentDock> alive(holder);
    juce::Component::SafePointer<juce::Component> button(close);
    // Calls the handler directly, so the checks below run before any message is dispatched and see
    // the state right after the click.
    holder->buttonClicked(close);
    EXPECT_NE(alive, nullptr);
    EXPECT_NE(button, nullptr);
    EXPECT_TRUE(t.root.isDocked(&t.a));
    // Two separate waits: first for the postponed undocking, then for the deletion of the node,
    // which SafePointer reports by turning null.
    ASSERT_TRUE(pumpUntil([&] { return !t.root.isDocked(&t.a); }));
    ASSERT_TRUE(pumpUntil([&] { return alive == nullptr; }));
    EXPECT_EQ(describe(t.root), "V[]s");
    // Hidden, not lost: it can be shown again.
    t.root.toggleDockState(&t.a, {}, DockPosition::Center);
    EXPECT_TRUE(t.root.isShown(&t.a));
    settle();
}

TEST(ComponentDock, TitleBarShowsTheNameAndTheFocusLine)
{
    Tree t;
    auto* node = t.root.dock(DockPosition::Down, &t.c, ResizeMode::Fixed);
    node->setSize(300, 100);
    auto image = snapshot(*node);
    EXPECT_EQ(argb(image, 150, 2), 0xff31343cu);
    // Counts light pixels where the name is drawn instead of comparing an image, so the check does
    // not depend on exact glyph shapes.
    EXPECT_GT(countPixels(image, {6, 0, 60, 24}, juce::Colours::white, 60), 5);
    node->globalFocusChanged(&t.c);
    image = snapshot(*node);
    // Row 23 is the last of the 24 rows of the title bar. The line appears when the focused
    // component is the panel in this node and goes away when nothing has focus.
    EXPECT_EQ(argb(image, 150, 23), 0xfff8b824u);
    node->globalFocusChanged(nullptr);
    image = snapshot(*node);
    EXPECT_EQ(argb(image, 150, 23), 0xff31343cu);
}

// A replaced tab pane is deleted later; a pane the node builds before that must survive it.
TEST(ComponentDock, ShowingAgainBeforeTheDeferredDeletionKeepsTheNewTabPane)
{
    Tree t;
    t.root.dock(DockPosition::Center, &t.a, ResizeMode::Fixed);
    t.root.toggleDockState(&t.a, {}, DockPosition::Center);
    EXPECT_EQ(describe(t.root), "C(Wizard)s");
    // No messages have been dispatched since the first pane was dropped, so its deletion is still
    // pending while the new pane is created.
    t.root.toggleDockState(&t.a, {}, DockPosition::Center);
    juce::Component::SafePointer<TabPane> pane(t.root.getTabPane());
    ASSERT_NE(pane, nullptr);
    settle();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(describe(t.root), "T1(Wizard,A)s");
}
