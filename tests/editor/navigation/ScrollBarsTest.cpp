/*
 * Checks, with simulated mouse events and button clicks, how two scroll bars turn pixels into
 * ranges. The first part ties an overview bar to an editor over a silent clip and reads the result
 * back from the editor's view and cursor. The second uses a standalone zoom bar whose limits and
 * visible range are plain fields, with the fixture listening for changes. Both fixtures pick sizes
 * that give round scales, so the expected values can be worked out by hand from the pixel
 * positions.
 */
#include "editor/navigation/ScrollBars.h"

#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

namespace
{
using velmor::OverviewScrollBar;
using velmor::ZoomScrollBar;
using zelvane::test::mouseEvent;
using zelvane::test::TestClipEditor;

/** An overview 408 pixels wide over a clip of 400000 samples: x = 4 + position / 1000. */
struct OverviewFixture
{
    OverviewFixture() : editor(zelvane::test::makeSilentClip(400000))
    {
        editor.setBounds(0, 0, 402, 100);
        bar.setBounds(0, 0, 408, 30);
        bar.setEditor(&editor);
        editor.setViewRange({100000, 200000}); // x 104 .. 204
    }
    // The body runs before either member is destroyed, so the bar lets go of the editor while both
    // still exist.
    ~OverviewFixture() { bar.setEditor(nullptr); }
    void drag(float from, float to)
    {
        bar.mouseDown(mouseEvent(bar, {from, 15}, {from, 15}));
        bar.mouseDrag(mouseEvent(bar, {to, 15}, {from, 15}));
        bar.mouseUp(mouseEvent(bar, {to, 15}, {from, 15}, {}));
    }
    TestClipEditor editor;
    OverviewScrollBar bar;
};

TEST(OverviewScrollBar, MapsTheWholeClipBetweenTheMargins)
{
    OverviewFixture f;
    EXPECT_EQ(f.bar.xOfPosition(0), 4);
    EXPECT_EQ(f.bar.xOfPosition(400000), 404);
    EXPECT_EQ(f.bar.xOfPosition(100000), 104);
    EXPECT_EQ(f.bar.positionAtX(104.0f), 100000);
    // Pixels outside the margins clamp to the clip's ends instead of extrapolating to negative or
    // too large positions.
    EXPECT_EQ(f.bar.positionAtX(-50.0f), 0);
    EXPECT_EQ(f.bar.positionAtX(900.0f), 400000);

    // A clip of length 0 gives no scale to divide by, so a position maps to the left margin, even
    // one past the end such as 123.
    TestClipEditor empty(zelvane::test::makeSilentClip(0));
    OverviewScrollBar bar;
    bar.setBounds(0, 0, 408, 30);
    bar.setEditor(&empty);
    EXPECT_EQ(bar.xOfPosition(0), 4);
    EXPECT_EQ(bar.xOfPosition(123), 4);
    bar.setEditor(nullptr);
}

TEST(OverviewScrollBar, GesturesByWhereThePressLands)
{
    // Moving the band is relative: 50 pixels from 150 to 200 add 50000 to both ends. A handle
    // instead goes to the mouse itself: grabbed at 106 and dropped at 54, the start becomes (54 -
    // 4) * 1000 = 50000, although the grab was 2 pixels off the edge.
    const struct
    {
        float from, to;
        int mode;
        long long start, end;
        long long cursor;
    } cases[] = {
        {150, 150, OverviewScrollBar::dragMove, 100000, 200000, 146000}, // a click inside the band
        {150, 200, OverviewScrollBar::dragMove, 150000, 250000, 0},      // moves the band
        {150, -300, OverviewScrollBar::dragMove, 0, 100000, 0},          // stops at the clip's start
        {150, 900, OverviewScrollBar::dragMove, 300000, 400000, 0},      // and at its end
        {106, 54, OverviewScrollBar::dragStart, 50000, 200000, 0},       // the left handle
        {106, 304, OverviewScrollBar::dragStart, 200000, 300000, 0},     // past the right: ends swap
        {202, 254, OverviewScrollBar::dragEnd, 100000, 250000, 0},       // the right handle
        {350, 360, OverviewScrollBar::dragNone, 100000, 200000, 0},      // outside: the view stays
    };
    for (const auto& c : cases)
    {
        // Each case needs a fresh fixture because a gesture leaves the view or the cursor changed.
        OverviewFixture f;
        f.bar.mouseDown(mouseEvent(f.bar, {c.from, 15}, {c.from, 15}));
        EXPECT_EQ(f.bar.getDragMode(), c.mode) << c.from;
        // Sent even when the mouse stays put, so the first case also shows that a drag event
        // without movement still counts as a click: the cursor goes to (150 - 4) * 1000 = 146000.
        f.bar.mouseDrag(mouseEvent(f.bar, {c.to, 15}, {c.from, 15}));
        f.bar.mouseUp(mouseEvent(f.bar, {c.to, 15}, {c.from, 15}, {}));
        EXPECT_EQ(f.editor.getViewRange().start, c.start) << c.from << " -> " << c.to;
        EXPECT_EQ(f.editor.getViewRange().end, c.end) << c.from << " -> " << c.to;
        EXPECT_EQ(f.editor.getCursorPosition(), c.cursor) << c.from << " -> " << c.to;
    }
}

/** A horizontal bar: 20 pixels high, 4 buttons of 20, the track (24, 4) 392 wide over [0, 392]. */
struct ZoomFixture : ZoomScrollBar::Listener
{
    explicit ZoomFixture(bool vertical = false) : bar(vertical)
    {
        bar.setBounds(0, 0, vertical ? 20 : 480, vertical ? 480 : 20);
        bar.limits = {0.0, 392.0};
        bar.visibleRange = {100.0, 200.0};
        // Deliberately wider than the limits, so the double-click test can tell whether the stored
        // range is clamped.
        bar.resetRange = {-50.0, 1000.0};
        bar.addListener(this);
    }
    void scrollViewChanged(ZoomScrollBar*, const juce::Range<double>& range) override
    {
        ++notifications;
        last = range;
    }
    void press(int at, int to)
    {
        const auto p = [&](int v)
        { return bar.isVertical() ? juce::Point<float>(10, float(v)) : juce::Point<float>(float(v), 10); };
        bar.mouseDown(mouseEvent(bar, p(at), p(at)));
        // A plain click sends no drag event, so paging has to come from the press or the release
        // alone.
        if (to != at)
            bar.mouseDrag(mouseEvent(bar, p(to), p(at)));
        bar.mouseUp(mouseEvent(bar, p(to), p(at), {}));
    }
    ZoomScrollBar bar;
    int notifications = 0;
    juce::Range<double> last;
};

TEST(ZoomScrollBar, LaysOutButtonsAndTrack)
{
    ZoomFixture f;
    EXPECT_EQ(f.bar.getTrack(), juce::Rectangle<int>(24, 4, 392, 12));
    EXPECT_EQ(f.bar.getButton(ZoomScrollBar::scrollBackButton).getBounds(), juce::Rectangle<int>(0, 0, 20, 20));
    EXPECT_EQ(f.bar.getButton(ZoomScrollBar::scrollForwardButton).getBounds(), juce::Rectangle<int>(460, 0, 20, 20));
    EXPECT_EQ(f.bar.getButton(ZoomScrollBar::zoomOutButton).getBounds(), juce::Rectangle<int>(440, 0, 20, 20));
    EXPECT_EQ(f.bar.getButton(ZoomScrollBar::zoomInButton).getBounds(), juce::Rectangle<int>(420, 0, 20, 20));
    ZoomFixture v(true);
    EXPECT_EQ(v.bar.getTrack(), juce::Rectangle<int>(4, 24, 12, 392));
    EXPECT_EQ(v.bar.getButton(ZoomScrollBar::scrollForwardButton).getBounds(), juce::Rectangle<int>(0, 0, 20, 20));
    // Tiny bars give empty tracks, never negative ones.
    ZoomScrollBar tiny;
    // The buttons and gaps need 88 pixels, so 30 would leave a negative length without a clamp.
    tiny.setBounds(0, 0, 30, 20);
    EXPECT_EQ(tiny.getTrack().getWidth(), 0);
}

TEST(ZoomScrollBar, ThumbGestures)
{
    // An edge follows the mouse: dropped at 100, the start becomes 100 - 24 = 76. Dropped at 300
    // it would be 276, but it stops at the centre of the old range, (100 + 200) / 2 = 150. A press
    // beside the thumb pages by the visible length of 100.
    const struct
    {
        bool vertical;
        int at, to;
        int mode;
        double start, end;
    } cases[] = {
        {false, 150, 170, ZoomScrollBar::dragMove, 120, 220},  // thumb x 124 .. 224
        {false, 150, 900, ZoomScrollBar::dragMove, 292, 392},  // stops at the end
        {false, 126, 100, ZoomScrollBar::dragStart, 76, 200},  // the start edge
        {false, 126, 300, ZoomScrollBar::dragStart, 150, 200}, // never past the centre
        {false, 222, 300, ZoomScrollBar::dragEnd, 100, 276},   // the end edge
        {false, 50, 50, ZoomScrollBar::dragNone, 0, 100},      // pages back, stops at min
        {false, 300, 300, ZoomScrollBar::dragNone, 200, 300},  // pages forward
        {true, 218, 170, ZoomScrollBar::dragEnd, 100, 246},    // vertical: the top edge (y 216) is the end
    };
    for (const auto& c : cases)
    {
        ZoomFixture f(c.vertical);
        f.bar.mouseDown(
            mouseEvent(f.bar, c.vertical ? juce::Point<float>(10, float(c.at)) : juce::Point<float>(float(c.at), 10),
                       c.vertical ? juce::Point<float>(10, float(c.at)) : juce::Point<float>(float(c.at), 10)));
        EXPECT_EQ(f.bar.getDragMode(), c.mode) << c.at;
        f.bar.mouseUp(mouseEvent(f.bar, {10, 10}, {10, 10}, {}));
        // The first bar was only pressed to read its mode, which may already have paged it; the
        // full gesture therefore starts from a new one.
        ZoomFixture g(c.vertical);
        g.press(c.at, c.to);
        EXPECT_DOUBLE_EQ(g.bar.visibleRange.getStart(), c.start) << c.at << " -> " << c.to;
        EXPECT_DOUBLE_EQ(g.bar.visibleRange.getEnd(), c.end) << c.at << " -> " << c.to;
        // Press, drag and release together notify once, and the listener receives the range the
        // bar already holds.
        EXPECT_EQ(g.notifications, 1);
        EXPECT_EQ(g.last, g.bar.visibleRange);
    }
}

TEST(ZoomScrollBar, ButtonsZoomAndScroll)
{
    ZoomFixture f;
    auto& zoomIn = f.bar.getButton(ZoomScrollBar::zoomInButton);
    auto& zoomOut = f.bar.getButton(ZoomScrollBar::zoomOutButton);
    auto& forward = f.bar.getButton(ZoomScrollBar::scrollForwardButton);
    f.bar.buttonClicked(&zoomIn);
    EXPECT_NEAR(f.bar.visibleRange.getLength(), 100.0 / 1.15, 1e-9);
    EXPECT_NEAR(f.bar.visibleRange.getStart() + f.bar.visibleRange.getLength() / 2, 150.0, 1e-9);
    f.bar.buttonClicked(&zoomOut);
    EXPECT_NEAR(f.bar.visibleRange.getLength(), 100.0, 1e-9);
    // The view moves from 100 to 200 in 80 clicks, 1.25 a click on average. Its end reaches 300,
    // clear of the limit at 392, so no click is cut short.
    for (int i = 0; i < 80; ++i)
        f.bar.buttonClicked(&forward);
    EXPECT_NEAR(f.bar.visibleRange.getStart(), 200.0, 1e-6);
    // One notification per click: two for the zooms and 80 for the scrolling.
    EXPECT_EQ(f.notifications, 82);
    // From a length of 100, ten steps of 1.15 already pass 392. The extra clicks leave room for
    // the view, now centred on 250, to meet the upper limit before the lower one.
    for (int i = 0; i < 30; ++i)
        f.bar.buttonClicked(&zoomOut);
    EXPECT_EQ(f.bar.visibleRange, f.bar.limits) << "zooming out stops at the limits";
}

TEST(ZoomScrollBar, DoubleClickRestoresTheStoredRange)
{
    ZoomFixture f;
    f.bar.mouseDoubleClick(mouseEvent(f.bar, {150, 10}, {150, 10}));
    // The stored range is taken as it is, even though it reaches beyond the limits of 0 to 392.
    EXPECT_EQ(f.bar.visibleRange, juce::Range<double>(-50.0, 1000.0));
    EXPECT_EQ(f.notifications, 1);
}

TEST(ZoomScrollBar, EmptyLimitsMoveNothing)
{
    ZoomFixture f;
    // Assigning these fields directly notifies nobody, so the count below covers only the press
    // and the click.
    f.bar.limits = {0.0, 0.0};
    f.bar.visibleRange = {0.0, 0.0};
    f.press(150, 170);
    f.bar.buttonClicked(&f.bar.getButton(ZoomScrollBar::zoomInButton));
    EXPECT_EQ(f.notifications, 0);
    EXPECT_EQ(f.bar.visibleRange, juce::Range<double>(0.0, 0.0));
}
} // namespace
