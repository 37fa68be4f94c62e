/*
 * Checks how a SplitPane shares its length among fixed and stretch panels, where panels and
 * splitters end up, and how dragging a splitter moves the boundary. The table of lengths goes
 * through layOut, which builds a short-lived pane per case; the other tests build their own pane
 * and read its members directly. The tests own the child components and the pane only refers to
 * them, so they are detached while both sides still exist. A drag is played as mouseDown,
 * mouseDrag and mouseUp on the pane itself, without a window.
 */
#include "gui/docking/SplitPane.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <cmath>
#include <vector>

using velmor::ui::ResizeMode;
using velmor::ui::SplitPane;

namespace splitPaneTest
{
using namespace zelvane::test;

namespace
{
struct Panel
{
    ResizeMode mode;
    // The requested length, not the result: a lone stretch panel asking for 100 in a pane of 700
    // gets 700.
    float length;
};

// Returns the lengths the pane worked out, in panel order. They are copied out before the children
// are detached, and the components stay with the caller, so they outlive the local pane.
std::vector<float> layOut(SplitPane::SplitType type, int length, std::vector<Panel> const& panels,
                          std::vector<std::unique_ptr<juce::Component>>& components)
{
    SplitPane pane(type);
    // The length under test runs along the split axis: the height for Horizontal, the width
    // otherwise. The 300 across it does not enter the results.
    pane.setSize(type == SplitPane::Horizontal ? 300 : length, type == SplitPane::Horizontal ? length : 300);
    for (const auto& p : panels)
    {
        components.push_back(std::make_unique<juce::Component>());
        pane.insertPanel(-1, components.back().get(), p.mode, p.length);
    }
    pane.validatePanelSizes();
    std::vector<float> sizes;
    for (const auto& info : pane.m_panels)
        sizes.push_back(info.currentSize);
    // Release the children before the components go.
    pane.removeAllChildren();
    return sizes;
}
} // namespace

TEST(SplitPane, ComputesCurrentLengths)
{
    const auto F = ResizeMode::Fixed;
    const auto S = ResizeMode::Stretch;
    struct Case
    {
        const char* name;
        int length;
        std::vector<Panel> panels;
        std::vector<float> expected;
    };
    // Fixed panels that do not match the pane are scaled in proportion: 200 + 600 into 400 gives a
    // factor of 0.5, so 100 and 300. The minimum of 24 applies to each panel by itself, so the
    // expected lengths may add up to more than the pane: 10 beside a stretch panel in 1000 gives
    // 24 and 1000 - 10 = 990. Lengths that add up to zero are replaced by equal shares, 600 / 3 =
    // 200.
    const Case cases[] = {
        {"two fixed scaled to fit", 400, {{F, 200}, {F, 600}}, {100, 300}},
        {"fixed and stretch", 1000, {{F, 300}, {S, 0}}, {300, 700}},
        {"fixed too long, stretch at minimum", 1000, {{F, 600}, {F, 600}, {S, 0}}, {500, 500, 24}},
        {"fixed below minimum", 1000, {{F, 10}, {S, 0}}, {24, 990}},
        {"single fixed fills", 700, {{F, 100}}, {700}},
        {"single stretch fills", 700, {{S, 100}}, {700}},
        // Lengths a damaged layout can give: nothing may divide by zero.
        {"no stretch, all zero", 600, {{F, 0}, {F, 0}, {F, 0}}, {200, 200, 200}},
        {"no stretch, zero and negative", 600, {{F, 0}, {F, -50}}, {300, 300}},
        {"no stretch, zero pane", 0, {{F, 0}, {F, 0}}, {24, 24}},
        {"stretch beside zero fixed", 600, {{F, 0}, {S, 0}}, {24, 600}},
        {"stretch in a zero pane", 0, {{F, 0}, {S, 0}}, {24, 24}},
        {"not a number", 600, {{F, std::nanf("")}, {F, 300}}, {24, 600}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::unique_ptr<juce::Component>> components;
        const auto sizes = layOut(SplitPane::Horizontal, c.length, c.panels, components);
        // Must stop the test on a mismatch, since the loop below indexes expected by the size of
        // the result.
        ASSERT_EQ(sizes.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            EXPECT_TRUE(std::isfinite(sizes[i])) << c.name << " panel " << i;
            EXPECT_FLOAT_EQ(sizes[i], c.expected[i]) << c.name << " panel " << i;
        }
    }
}

TEST(SplitPane, PlacesPanelsAndSplitters)
{
    SplitPane pane(SplitPane::Vertical);
    pane.setSize(600, 200);
    juce::Component a, b, c;
    pane.insertPanel(-1, &a, ResizeMode::Fixed, 100);
    pane.insertPanel(-1, &b, ResizeMode::Fixed, 200);
    pane.insertPanel(-1, &c, ResizeMode::Fixed, 300);
    // The bounds are already valid after the last insertPanel. The boundaries lie at 100 and 300,
    // and a splitter of 4 pixels takes 2 from the panel on either side: the outer panels lose 2
    // pixels, the middle one 4.
    EXPECT_EQ(a.getBounds(), juce::Rectangle<int>(0, 0, 98, 200));
    EXPECT_EQ(b.getBounds(), juce::Rectangle<int>(102, 0, 196, 200));
    EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(302, 0, 298, 200));
    ASSERT_EQ(pane.m_splitterAreas.size(), 2u);
    EXPECT_EQ(pane.m_splitterAreas[0].bounds, juce::Rectangle<int>(98, 0, 4, 200));
    EXPECT_EQ(pane.m_splitterAreas[1].bounds, juce::Rectangle<int>(298, 0, 4, 200));
    pane.removeAllChildren();
}

TEST(SplitPane, InsertsAtIndexAndCountsNegativeIndicesFromTheEnd)
{
    SplitPane pane(SplitPane::Horizontal);
    pane.setSize(100, 600);
    juce::Component a, b, c, d;
    // The order grows as a, then a b, then c a b, then c d a b: -1 appends, other indices insert
    // before the panel now at that place.
    pane.insertPanel(0, &a, ResizeMode::Fixed, 100);
    pane.insertPanel(-1, &b, ResizeMode::Fixed, 100);
    pane.insertPanel(0, &c, ResizeMode::Fixed, 100);
    pane.insertPanel(1, &d, ResizeMode::Fixed, 100);
    std::vector<juce::Component*> order;
    for (const auto& info : pane.m_panels)
        order.push_back(info.component);
    EXPECT_EQ(order, (std::vector<juce::Component*>{&c, &d, &a, &b}));
    EXPECT_TRUE(pane.removePanel(&d));
    // d is no longer a panel, so a second removal reports false and changes nothing.
    EXPECT_FALSE(pane.removePanel(&d));
    EXPECT_EQ(pane.getNumPanels(), 3);
    pane.removeAllChildren();
}

TEST(SplitPane, ThicknessZeroLeavesNothingToGrab)
{
    SplitPane pane(SplitPane::Vertical);
    // Set before the size and the panels, so that the layouts below already use it.
    pane.m_splitterThickness = 0;
    pane.setSize(400, 100);
    juce::Component a, b;
    pane.insertPanel(-1, &a, ResizeMode::Fixed, 200);
    pane.insertPanel(-1, &b, ResizeMode::Stretch, 0);
    // The area between the panels still exists, so indices into the splitter list keep their
    // meaning; it just has no width, and a press exactly on the boundary at 200 misses it.
    ASSERT_EQ(pane.m_splitterAreas.size(), 1u);
    EXPECT_EQ(pane.m_splitterAreas[0].bounds.getWidth(), 0);
    pane.mouseDown(mouseEvent(pane, {200, 50}, {200, 50}));
    EXPECT_EQ(pane.m_draggedSplitter, -1);
    pane.removeAllChildren();
}

TEST(SplitPane, DraggingBetweenFixedAndStretchPutsTheBoundaryAtThePointer)
{
    SplitPane pane(SplitPane::Vertical);
    pane.setSize(1000, 100);
    juce::Component a, b;
    pane.insertPanel(-1, &a, ResizeMode::Fixed, 300);
    pane.insertPanel(-1, &b, ResizeMode::Stretch, 0);
    const juce::Point<float> down(300, 50);
    // The press at 300 hits the middle of the splitter, which covers 298 to 302. The second point
    // stays the place of the press for the whole gesture.
    pane.mouseDown(mouseEvent(pane, down, down));
    ASSERT_EQ(pane.m_draggedSplitter, 0);
    pane.mouseDrag(mouseEvent(pane, {420, 50}, down));
    EXPECT_FLOAT_EQ(pane.m_panels.front().currentSize, 420.0f);
    EXPECT_FLOAT_EQ(pane.m_panels.back().currentSize, 580.0f);
    // Beyond the far end the stretch panel keeps its minimum.
    pane.mouseDrag(mouseEvent(pane, {995, 50}, down));
    EXPECT_FLOAT_EQ(pane.m_panels.back().currentSize, 24.0f);
    EXPECT_FLOAT_EQ(pane.m_panels.front().currentSize, 976.0f);
    pane.mouseUp(mouseEvent(pane, {995, 50}, down));
    EXPECT_EQ(pane.m_draggedSplitter, -1);
    pane.removeAllChildren();
}

TEST(SplitPane, DraggingBetweenTwoFixedPanelsKeepsBothAboveTheMinimum)
{
    SplitPane pane(SplitPane::Horizontal);
    pane.setSize(100, 400);
    juce::Component a, b;
    pane.insertPanel(-1, &a, ResizeMode::Fixed, 200);
    pane.insertPanel(-1, &b, ResizeMode::Fixed, 200);
    const juce::Point<float> down(50, 200);
    pane.mouseDown(mouseEvent(pane, down, down));
    // The pointer at 399 would leave the lower panel 1 pixel. What one panel gains the other must
    // lose, so the sum stays 400 apart from rounding.
    pane.mouseDrag(mouseEvent(pane, {50, 399}, down));
    EXPECT_GE(pane.m_panels.back().currentSize, 24.0f);
    EXPECT_GE(pane.m_panels.front().currentSize, 24.0f);
    EXPECT_NEAR(pane.m_panels.front().currentSize + pane.m_panels.back().currentSize, 400.0f, 0.01f);
    pane.removeAllChildren();
}
} // namespace splitPaneTest
