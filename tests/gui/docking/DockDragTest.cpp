// Dragging panels onto drop targets: where the targets appear, and title bars, tabs and floating
// windows dragged with synthesised mouse events.

#include "gui/themes/FontAwesome.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::ComponentDock;
using velmor::ui::DockPosition;
using velmor::ui::FloatingDockWindow;
using velmor::ui::IconButton;
using velmor::ui::ResizeMode;
using velmor::ui::TabPane;

using namespace zelvane::test;

namespace
{
// Puts the five-panel tree on screen so that screen coordinates and hit tests work. The derived
// destructor runs before that of FivePanels, so the screen holder goes while the root it was given
// still exists.
struct OnScreenTree : FivePanels
{
    OnScreenTree()
    {
        // The offset keeps local and screen coordinates apart, so a test that confused the two
        // would see its results shifted.
        root->setTopLeftPosition(40, 30);
        screen = std::make_unique<OnScreen>(*root);
    }
    ~OnScreenTree()
    {
        // The order matters: the screen holder goes first, then deferred calls run while the root
        // and the panels are still alive.
        screen.reset();
        settle();
    }

    // The name must belong to a docked panel, since the lookup result is dereferenced without a
    // check.
    ComponentDock& node(const char* name) { return *root->findDockWithContent(name); }
    juce::Point<int> centreOf(juce::Component& c) { return c.getScreenBounds().getCentre(); }

    // Finds a target by component name among those offered now, or gives null. Look it up again
    // once the pointer has moved to another node, because the local cross is then a new one.
    IconButton* button(juce::String const& name)
    {
        for (auto* b : root->getDockButtons())
            if (b->getName() == name)
                return b;
        return nullptr;
    }

    // Keeps the order of the root's list, so comparing with a full list checks order, absence and
    // extras at once.
    juce::StringArray buttonNames()
    {
        juce::StringArray names;
        for (auto* b : root->getDockButtons())
            names.add(b->getName());
        return names;
    }

    std::unique_ptr<OnScreen> screen;
};

/** A mouse event for the component with the pointer and the press given in screen coordinates. */
juce::MouseEvent at(juce::Component& c, juce::Point<int> screen, juce::Point<int> downScreen)
{
    // A null source means screen space. The conversion uses the component's position at the time
    // of the call, so a window that moves during a drag still gets events for the intended screen
    // points.
    return mouseEvent(c, c.getLocalPoint(nullptr, screen).toFloat(), c.getLocalPoint(nullptr, downScreen).toFloat());
}

/** The window's transparency as the byte the framework keeps. */
int transparency(juce::Component const& c)
{
    // An alpha of 178/255, about 0.7, gives 77. Comparing whole numbers avoids a tolerance.
    return juce::roundToInt((1.0f - c.getAlpha()) * 255.0f);
}

// The bounds of a 32 pixel target: a centre of (24, 400) gives x 8 to 40 and y 384 to 416.
juce::Rectangle<int> around(juce::Point<int> centre)
{
    return {centre.x - 16, centre.y - 16, 32, 32};
}
} // namespace

TEST(DockDrag, MainTargetsStandInsideTheMiddleOfEachEdge)
{
    OnScreenTree t;
    // The pointer only has to be over the tree: this call creates the targets, and their places
    // are then read in root coordinates.
    t.root->updateDockOptions(&t.level, t.centreOf(t.node("Wizard")));
    struct Case
    {
        const char* name;
        juce::Point<int> centre;
        juce::CharPointer_UTF8 glyph;
    };
    // Each centre lies 24 pixels inside its edge, an 8 pixel gap plus half of the 32 pixel button.
    // In the 1000 by 800 root that gives 1000 - 24 = 976 at the right and 800 - 24 = 776 at the
    // bottom.
    const Case cases[] = {{"mainDockLeft", {24, 400}, FontAwesomeIcons::CARET_LEFT},
                          {"mainDockRight", {976, 400}, FontAwesomeIcons::CARET_RIGHT},
                          {"mainDockUp", {500, 24}, FontAwesomeIcons::CARET_UP},
                          {"mainDockDown", {500, 776}, FontAwesomeIcons::CARET_DOWN}};
    for (const auto& c : cases)
    {
        auto* b = t.button(c.name);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->getBounds(), around(c.centre)) << c.name;
        EXPECT_EQ(b->getIconText(), juce::String(c.glyph)) << c.name;
        EXPECT_EQ(b->getConnectedEdgeFlags(), 0) << c.name;
        EXPECT_EQ(b->getParentComponent(), t.root.get()) << c.name;
    }
    // Ends the drag, which takes the targets off the root before the tree is torn down.
    t.root->completeDock(&t.level);
}

TEST(DockDrag, LocalTargetsFormACrossAroundTheNodeUnderThePointer)
{
    OnScreenTree t;
    auto& wizard = t.node("Wizard");
    EXPECT_EQ(t.root->updateDockOptions(&t.level, t.centreOf(wizard)), &wizard);
    // The node may be nested several splits deep, so its area is converted to root coordinates, in
    // which the buttons' bounds are given.
    const auto c = t.root->getLocalArea(&wizard, wizard.getLocalBounds()).getCentre();
    struct Case
    {
        const char* name;
        juce::Point<int> centre;
        juce::CharPointer_UTF8 glyph;
        int edges;
    };
    // Offsets of 32 equal the button size, so the five buttons touch. The flags name the sides
    // that touch a neighbour: left 1, right 2, top 4, bottom 8. The left button meets the centre
    // on its right side, hence 2, and the centre meets all four, 1 + 2 + 4 + 8 = 15.
    const Case cases[] = {{"localDockLeft", {c.x - 32, c.y}, FontAwesomeIcons::CARET_LEFT, 2},
                          {"localDockRight", {c.x + 32, c.y}, FontAwesomeIcons::CARET_RIGHT, 1},
                          {"localDockUp", {c.x, c.y - 32}, FontAwesomeIcons::CARET_UP, 8},
                          {"localDockDown", {c.x, c.y + 32}, FontAwesomeIcons::CARET_DOWN, 4},
                          {"localDockCenter", c, FontAwesomeIcons::FOLDER, 15}};
    for (const auto& k : cases)
    {
        auto* b = t.button(k.name);
        ASSERT_NE(b, nullptr) << k.name;
        EXPECT_EQ(b->getBounds(), around(k.centre)) << k.name;
        EXPECT_EQ(b->getIconText(), juce::String(k.glyph)) << k.name;
        EXPECT_EQ(b->getConnectedEdgeFlags(), k.edges) << k.name;
    }
    EXPECT_EQ(t.buttonNames(),
              juce::StringArray({"mainDockLeft", "mainDockRight", "mainDockUp", "mainDockDown", "localDockLeft",
                                 "localDockRight", "localDockUp", "localDockDown", "localDockCenter"}));
    // Onto a local button: the cross stays, and the button lights up from the next step on.
    auto* centre = t.button("localDockCenter");
    // The first update already had the pointer on this spot, the middle of the node, but it was
    // that same call that created the button.
    EXPECT_FALSE(centre->getToggleState());
    EXPECT_EQ(t.root->updateDockOptions(&t.level, t.centreOf(*centre)), &wizard);
    EXPECT_TRUE(centre->getToggleState());
    // While the target node stays the same the buttons are kept, not rebuilt; a rebuilt one would
    // have lost its lit state.
    EXPECT_EQ(t.button("localDockCenter"), centre);
    // Onto another node: a new cross around it.
    auto& correlation = t.node("Correlation Meter");
    EXPECT_EQ(t.root->updateDockOptions(&t.level, t.centreOf(correlation)), &correlation);
    const auto d = t.root->getLocalArea(&correlation, correlation.getLocalBounds()).getCentre();
    EXPECT_EQ(t.button("localDockCenter")->getBounds(), around(d));
    // Four main and five local targets again: the new cross replaces the old one instead of adding
    // to it.
    EXPECT_EQ(t.buttonNames().size(), 9);
    t.root->completeDock(&t.level);
    EXPECT_TRUE(t.root->getDockButtons().isEmpty());
    EXPECT_EQ(t.root->getLocalTarget(), nullptr);
}

TEST(DockDrag, NoLocalTargetsOverASplitterOrTheDraggedPanelOrBeyondTheAllowedOnes)
{
    OnScreenTree t;
    auto& wizard = t.node("Wizard");
    // The splitter right of the document belongs to a split node.
    const auto splitter = wizard.getScreenBounds().getTopRight() + juce::Point<int>(1, 100);
    // The right edge of the bounds is the first pixel outside the document, so one more pixel
    // lands within the splitter. The result is null, and only the four main targets remain.
    EXPECT_EQ(t.root->updateDockOptions(&t.level, splitter), nullptr);
    EXPECT_EQ(t.buttonNames().size(), 4);
    // The node of the dragged panel offers nothing.
    auto& level = t.node("Level Meter");
    // The node is still reported as the one under the pointer; it just gets no cross.
    EXPECT_EQ(t.root->updateDockOptions(&t.level, t.centreOf(level)), &level);
    EXPECT_EQ(t.buttonNames().size(), 4);
    // A panel that only takes tabs offers only the centre.
    t.document.m_allowedPositions = {DockPosition::Center};
    // The set that counts is that of the panel under the pointer, not that of the dragged one.
    // Main targets do not depend on it.
    t.root->updateDockOptions(&t.level, t.centreOf(wizard));
    EXPECT_EQ(t.buttonNames(),
              juce::StringArray({"mainDockLeft", "mainDockRight", "mainDockUp", "mainDockDown", "localDockCenter"}));
    t.root->completeDock(&t.level);
}

TEST(DockDrag, TitleBarDragFloatsAfterSeventeenPixelsAndDocksOnARelease)
{
    OnScreenTree t;
    auto& node = t.node("Correlation Meter");
    const auto down = node.getScreenPosition() + juce::Point<int>(40, 10);
    // No mouseDown is sent, so the distance can only come from the press position carried by the
    // event. 16 pixels are not yet a drag.
    node.mouseDrag(at(node, down + juce::Point<int>(16, 0), down));
    EXPECT_EQ(node.getDragWindow(), nullptr);
    // Read before the panel moves into the window, as the window's size is checked against the
    // docked size.
    const auto size = t.correlation.getBounds();
    node.mouseDrag(at(node, down + juce::Point<int>(17, 0), down));
    auto* window = node.getDragWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(transparency(*window), 77);
    EXPECT_EQ(window->getContentComponent(), &t.correlation);
    EXPECT_EQ(window->getWidth(), size.getWidth() + 8);
    EXPECT_EQ(window->getHeight(), size.getHeight() + 36);
    // The pointer is now at (57, 10) within the node, 40 + 17 across and 10 down, so the window
    // opens with its corner exactly on the node's corner.
    EXPECT_EQ(window->getPosition(), down + juce::Point<int>(17, 0) - juce::Point<int>(57, 10));
    // Over the right main target, then released there.
    node.mouseDrag(at(node, t.root->getScreenPosition() + juce::Point<int>(976, 400), down));
    const auto target = t.button("mainDockRight")->getScreenBounds().getCentre();
    // The step before made sure the button exists; this one finds it under the pointer and lights
    // it.
    node.mouseDrag(at(node, target, down));
    EXPECT_TRUE(t.button("mainDockRight")->getToggleState());
    // A SafePointer turns null when its component is deleted, so the check after the release never
    // touches a dangling pointer.
    juce::Component::SafePointer<juce::Component> dragged(window);
    node.mouseUp(at(node, target, down));
    EXPECT_EQ(dragged, nullptr);
    EXPECT_TRUE(t.root->getDockButtons().isEmpty());
    settle();
    // V sets its children side by side and H stacks them. Docking at the root's right edge wraps
    // the whole former tree in a new V, and the H that held both meters stays with a single child.
    EXPECT_EQ(describe(*t.root),
              "V[H[V[C(Wizard)s,H[C(Level Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s,C(Correlation Meter)f]s");
}

TEST(DockDrag, TabDraggedOntoACentreTargetBecomesATab)
{
    OnScreenTree t;
    auto* pane = t.spectrum.findParentComponentOfClass<TabPane>();
    ASSERT_NE(pane, nullptr);
    // The first tab of the strip: Time Display.
    const auto tab = pane->m_tabs.front().tabBounds.toNearestInt();
    const auto down = pane->localPointToGlobal(tab.getCentre());
    pane->mouseDown(at(*pane, down, down));
    pane->mouseDrag(at(*pane, down + juce::Point<int>(16, 0), down));
    EXPECT_EQ(pane->m_dragWindow, nullptr);
    // Spectrum Analyzer was selected at the start, so the press on the first tab has changed the
    // selection even though no drag has begun.
    EXPECT_EQ(pane->getSelectedTab(), &t.timeDisplay);
    // Seventeen pixels straight up: the threshold counts vertical movement too.
    pane->mouseDrag(at(*pane, down + juce::Point<int>(0, -17), down));
    ASSERT_NE(pane->m_dragWindow, nullptr);
    EXPECT_EQ(transparency(*pane->m_dragWindow), 77);
    auto& wizard = t.node("Wizard");
    // Hovering over the document first brings up its cross; without it the lookup of the centre
    // button would give null.
    pane->mouseDrag(at(*pane, t.centreOf(wizard), down));
    const auto target = t.button("localDockCenter")->getScreenBounds().getCentre();
    pane->mouseDrag(at(*pane, target, down));
    juce::Component::SafePointer<juce::Component> window(pane->m_dragWindow);
    pane->mouseUp(at(*pane, target, down));
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(t.root->getDockButtons().isEmpty());
    settle();
    // The dropped panel is appended and selected, hence T1. The strip it left has one panel
    // remaining and becomes plain content.
    EXPECT_EQ(describe(*t.root),
              "H[V[T1(Wizard,Time Display)s,H[C(Level Meter)f,C(Correlation Meter)f]f]s,C(Spectrum Analyzer)f]s");
}

TEST(DockDrag, TabReleasedInTheOpenStaysInAnOpaqueWindow)
{
    OnScreenTree t;
    auto* pane = t.spectrum.findParentComponentOfClass<TabPane>();
    ASSERT_NE(pane, nullptr);
    const auto tab = pane->m_tabs.back().tabBounds.toNearestInt();
    const auto down = pane->localPointToGlobal(tab.getCentre());
    const auto size = t.spectrum.getBounds();
    pane->mouseDown(at(*pane, down, down));
    pane->mouseDrag(at(*pane, down + juce::Point<int>(30, 0), down));
    ASSERT_NE(pane->m_dragWindow, nullptr);
    juce::Component::SafePointer<juce::DocumentWindow> window(pane->m_dragWindow);
    // Outside the dock area.
    const auto open = t.root->getScreenBounds().getBottomRight() + juce::Point<int>(50, 50);
    // Moves the pointer away from every target before the release, so that nothing is docked.
    pane->mouseDrag(at(*pane, open, down));
    pane->mouseUp(at(*pane, open, down));
    EXPECT_EQ(pane->m_dragWindow, nullptr);
    ASSERT_NE(window, nullptr);
    // Right after the release the strip still lists the panel. It leaves the tree only once the
    // message loop runs, which is why the test pumps before looking further.
    EXPECT_TRUE(pane->getTabComponents().contains(&t.spectrum));
    ASSERT_TRUE(pumpUntil([&] { return !t.root->isDocked(&t.spectrum); }));
    settle();
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->getAlpha(), 1.0f);
    EXPECT_TRUE(t.spectrum.isVisible());
    EXPECT_EQ(window->getContentComponent(), &t.spectrum);
    EXPECT_EQ(window->getWidth(), size.getWidth() + 8);
    EXPECT_EQ(describe(*t.root), "H[V[C(Wizard)s,H[C(Level Meter)f,C(Correlation Meter)f]f]s,C(Time Display)f]s "
                                 "F(Spectrum Analyzer)");
}

TEST(DockDrag, FloatingWindowDraggedOntoAMainTargetDocksAndCloses)
{
    OnScreenTree t;
    t.root->undock(&t.level);
    t.root->dock(DockPosition::Floating, &t.level, ResizeMode::Fixed);
    auto* window = dynamic_cast<FloatingDockWindow*>(t.root->getFloatingWindows().front());
    ASSERT_NE(window, nullptr);
    juce::Component::SafePointer<FloatingDockWindow> alive(window);
    const auto down = window->getScreenPosition() + juce::Point<int>(40, 8);
    window->mouseDown(at(*window, down, down));
    // A floating window turns translucent on the press itself, without the 17 pixel threshold of
    // title bars and tabs.
    EXPECT_EQ(transparency(*window), 77);
    const auto target = t.root->getScreenPosition() + juce::Point<int>(976, 400);
    window->mouseDrag(at(*window, target, down));
    // The same point twice: the first step brings up the targets, the second finds one under the
    // pointer.
    window->mouseDrag(at(*window, target, down));
    EXPECT_TRUE(t.button("mainDockRight")->getToggleState());
    window->mouseUp(at(*window, target, down));
    // The window is handling this very event, so it outlives the call and is deleted later from
    // the message loop.
    EXPECT_NE(alive, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return alive == nullptr; }));
    EXPECT_TRUE(t.root->getFloatingWindows().empty());
    EXPECT_EQ(describe(*t.root),
              "V[H[V[C(Wizard)s,H[C(Correlation Meter)f]f]s,T1(Time Display,Spectrum Analyzer)f]s,C(Level Meter)f]s");
}

TEST(DockDrag, ClosingAFloatingWindowHidesItsPanelUntilToggled)
{
    OnScreenTree t;
    t.root->undock(&t.level);
    t.root->dock(DockPosition::Floating, &t.level, ResizeMode::Fixed);
    auto* window = t.root->getFloatingWindows().front();
    juce::Component::SafePointer<juce::DocumentWindow> alive(window);
    window->closeButtonPressed();
    // The panel counts as hidden at once, while the window itself goes later.
    EXPECT_FALSE(t.root->isShown(&t.level));
    ASSERT_TRUE(pumpUntil([&] { return alive == nullptr; }));
    EXPECT_TRUE(t.root->getFloatingWindows().empty());
    t.root->toggleDockState(&t.level, "Level Meter", DockPosition::Center);
    EXPECT_TRUE(t.root->isShown(&t.level));
}

// At the gallery's size the right-hand edge target would sit on the lower meter's close box: it
// moves down its edge instead, and no target covers any close box.
TEST(DockDrag, EdgeTargetsLeaveCloseBoxesUncovered)
{
    FivePanels panels;
    // By the usual 24 pixel rule the right target would be centred on (696, 240).
    panels.root->setSize(720, 480);
    auto* wizard = panels.root->findDockWithContent("Wizard");
    panels.root->updateDockOptions(&panels.level, wizard->getScreenBounds().getCentre());
    std::vector<juce::Rectangle<int>> closeBoxes;
    for (const auto* name : {"Wizard", "Level Meter", "Correlation Meter"})
    {
        auto* node = panels.root->findDockWithContent(name);
        ASSERT_NE(node, nullptr) << name;
        ASSERT_NE(node->getCloseButton(), nullptr) << name;
        // The box's bounds are relative to its node, while the targets are children of the root,
        // so both are brought into root coordinates.
        closeBoxes.push_back(panels.root->getLocalArea(node, node->getCloseButton()->getBounds()));
    }
    ASSERT_EQ(panels.root->getDockButtons().size(), 4);
    for (auto* button : panels.root->getDockButtons())
    {
        // A target that has been moved aside must still lie wholly within the root.
        EXPECT_TRUE(panels.root->getLocalBounds().contains(button->getBounds())) << button->getName();
        for (const auto& box : closeBoxes)
            EXPECT_FALSE(box.intersects(button->getBounds())) << button->getName() << " over " << box.toString();
    }
    panels.root->completeDock(&panels.level);
}
