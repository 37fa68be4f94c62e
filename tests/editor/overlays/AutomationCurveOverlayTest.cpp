/*
 * Drives one overlay on a curve with made-up mouse events, checking the points the curve holds
 * afterwards and how often the listener was told. The fixture's sizes make every pixel convert to
 * a round time and value, so expected results can be worked out by hand. A gesture runs as press,
 * drags and release, and the points are read back from the curve, not from the overlay. The last
 * test lets a second thread read the curve while a long drag keeps replacing its points.
 */
#include "editor/overlays/AutomationCurveOverlay.h"

#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace automationCurveOverlayTest
{
namespace
{
using velmor::AutomationCurveOverlay;
using velmor::audio::AutomationCurve;
using velmor::audio::AutomationPoint;
using zelvane::test::mouseEvent;

constexpr double rate = 48000.0;

/** A host 400 × 100 over 10 s (1200 samples per pixel) and values 0 .. 2 (y = 100 − 50 v). */
struct Fixture : AutomationCurveOverlay::Listener
{
    // The overlay is handed the addresses of host and curve, so both are declared before it: they
    // are built first and destroyed last. The curve gets its points only in the body, after the
    // overlay already exists.
    explicit Fixture(std::vector<AutomationPoint> points = {{2.0, 1.0f, 0, 0}, {6.0, 0.5f, 0, 0}})
        : overlay(&host, &curve, rate)
    {
        curve.setDefaultValue(1.0f);
        curve.setPoints(std::move(points));
        host.setBounds(0, 0, 400, 100);
        overlay.minValue = 0.0f;
        overlay.maxValue = 2.0f;
        overlay.listeners.push_back(this);
        overlay.pointTextFunction = [](const AutomationPoint& p) { return juce::String(p.value, 2); };
        overlay.setParentHostBounds({0, 0, 400, 100});
        // The range is in samples: 10 s at 48000 is 480000, and over 400 pixels that gives 1200
        // per pixel, or 0.025 s.
        overlay.setViewRange({0, static_cast<int64_t>(10 * rate)});
    }
    void curveAboutToChange(AutomationCurveOverlay*) override { ++aboutToChange; }
    void curveChanged(AutomationCurveOverlay*) override { ++changed; }
    // Returns a copy, so a test can keep a point and compare it after later edits have replaced
    // the curve's list.
    std::vector<AutomationPoint> points() const { return *curve.getPoints(); }
    // The event carries the place of the press as well as its own, so a drag must pass the same
    // down point as the press that began it.
    juce::MouseEvent at(int x, int y, juce::Point<int> down,
                        juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
    {
        return mouseEvent(host, {float(x), float(y)}, down.toFloat(), mods, clicks);
    }
    /** A press at from, a drag to to, a release. */
    void drag(juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys mods = {})
    {
        // The press is sent only where the overlay accepts it, but the drag and the release follow
        // in either case. The release carries mods alone, without the left button.
        if (overlay.hitTest(from.x, from.y))
            overlay.mouseDown(at(from.x, from.y, from, mods.withFlags(juce::ModifierKeys::leftButtonModifier)));
        overlay.mouseDrag(at(to.x, to.y, from, mods.withFlags(juce::ModifierKeys::leftButtonModifier)));
        overlay.mouseUp(at(to.x, to.y, from, mods));
    }

    juce::Component host;
    AutomationCurve curve;
    AutomationCurveOverlay overlay;
    int aboutToChange = 0;
    int changed = 0;
};

TEST(AutomationCurveOverlay, PointsAreDrawnWhereTheCurveIs)
{
    Fixture f({{2.0, 1.0f, 0, 0}, {6.0, 0.5f, 0, 0}, {8.0, 1.8f, 0.4f, 0.7f}});
    const struct
    {
        int index;
        int x, y;
    } expected[] = {{0, 80, 50}, {1, 240, 75}, {2, 320, 10}};
    const auto image = zelvane::test::render(400, 100, [&](juce::Graphics& g) { f.overlay.paint(g); });
    for (const auto& e : expected)
    {
        // Time gives x and value gives y: 2 s is 96000 samples, or x 80, and value 1.8 is y 100 −
        // 90 = 10.
        EXPECT_EQ(f.overlay.pixelOfPoint(f.points()[size_t(e.index)]), juce::Point<int>(e.x, e.y));
        EXPECT_EQ(f.overlay.getHandleRect(e.index, AutomationCurveOverlay::pointHandle),
                  juce::Rectangle<int>(e.x - 5, e.y - 5, 10, 10));
        // The square in the curve's colour, and the curve itself through the point.
        EXPECT_TRUE(zelvane::test::coloursNear(image.getPixelAt(e.x - 3, e.y + 3), f.overlay.curveColour, 0));
        // Turns the pixel back into seconds, 80 * 10 / 400 = 2, to ask the curve itself rather
        // than the list of points.
        const float value = f.curve.getValueAt(double(e.x) * 10.0 / 400.0);
        EXPECT_NEAR(f.overlay.yOfValue(value), float(e.y), 0.5f);
    }
    // Between points the stroke follows the curve's values column by column.
    for (const int x : {20, 120, 200, 280, 360})
    {
        const int y = int(f.overlay.yOfValue(f.curve.getValueAt(double(x) * 10.0 / 400.0)));
        EXPECT_GT(image.getPixelAt(x, y).getAlpha(), 0x40) << x;
        // Looks 12 pixels towards the middle, which stays inside the image: at x 360 the curve is
        // at y 10, and 12 pixels further up would be row −2.
        EXPECT_EQ(image.getPixelAt(x, y < 50 ? y + 12 : y - 12).getAlpha(), 0) << x;
    }
    // An index past the last point gives an empty rectangle.
    EXPECT_EQ(f.overlay.getHandleRect(3, AutomationCurveOverlay::pointHandle), juce::Rectangle<int>());
    // A shape handle's centre lies 10 pixels plus 100 times the shape away from its point. Shape
    // 0.4 puts the left one at 320 − 50 = 270, and shape 0.7 the right one at 320 + 80 = 400.
    EXPECT_EQ(f.overlay.getHandleRect(2, AutomationCurveOverlay::leftShapeHandle),
              juce::Rectangle<int>(320 - 15 - 40, 5, 10, 10));
    EXPECT_EQ(f.overlay.getHandleRect(2, AutomationCurveOverlay::rightShapeHandle),
              juce::Rectangle<int>(320 + 5 + 70, 5, 10, 10));
}

TEST(AutomationCurveOverlay, APressNearTheCurveInsertsASelectedPoint)
{
    Fixture f;
    // Between 2 s (y 50) and 6 s (y 75) the straight segment is at y 62.5 at 4 s (x 160).
    EXPECT_FALSE(f.overlay.hitTest(160, 50)) << "far from the curve";
    // Row 59 is 3.5 pixels from the curve and is accepted, while row 50 above is 12.5 away.
    ASSERT_TRUE(f.overlay.hitTest(160, 59));
    f.overlay.mouseDown(f.at(160, 59, {160, 59}));
    ASSERT_EQ(f.points().size(), 3u);
    EXPECT_DOUBLE_EQ(f.points()[1].position, 4.0);
    // The new point takes the value under the mouse, (100 − 59) / 50 = 0.82, not the 0.75 the
    // curve had there.
    EXPECT_NEAR(f.points()[1].value, f.overlay.valueAtY(59.0f), 1e-6);
    EXPECT_EQ(f.overlay.getSelectedIndex(), 1);
    EXPECT_EQ(f.aboutToChange, 1) << "stored once, before the insertion";
    EXPECT_TRUE(f.overlay.isValueLabelVisible());
    f.overlay.mouseUp(f.at(160, 59, {160, 59}, {}));
    EXPECT_EQ(f.changed, 0) << "nothing was dragged";
    EXPECT_FALSE(f.overlay.isValueLabelVisible());
}

TEST(AutomationCurveOverlay, DragsStopAtNeighboursViewEdgesAndValueLimits)
{
    // Targets are in pixels, results in seconds and values: y 30 is (100 − 30) / 50 = 1.4, and x
    // 300 would be 7.5 s were it not held at the next point's 6 s.
    const struct
    {
        int index;
        juce::Point<int> to;
        double position;
        float value;
    } cases[] = {
        {0, {300, 30}, 6.0, 1.4f},   // past the next point: stops on its sample
        {0, {-50, 30}, 0.0, 1.4f},   // before the view's start
        {1, {900, 120}, 10.0, 0.0f}, // beyond the end, below the value range
        {1, {120, 51}, 3.0, 1.0f},   // within 5 pixels of the default value: snaps to it
    };
    for (const auto& c : cases)
    {
        // A drag changes the curve, so each case starts from fresh points and counters.
        Fixture f;
        const auto from = f.overlay.pixelOfPoint(f.points()[size_t(c.index)]);
        f.drag(from, c.to);
        // The same index still finds the moved point, even when it has stopped on exactly the
        // position of its neighbour.
        const auto moved = f.points()[size_t(c.index)];
        EXPECT_DOUBLE_EQ(moved.position, c.position) << c.to.x;
        EXPECT_NEAR(moved.value, c.value, 1e-6) << c.to.y;
        EXPECT_EQ(f.aboutToChange, 1);
        EXPECT_EQ(f.changed, 1);
    }
    // With the alt key the value is not snapped.
    Fixture f;
    // Row 52 is value 0.96, only 2 pixels from the default at row 50, so without the key it would
    // snap.
    f.drag({240, 75}, {240, 52}, juce::ModifierKeys::altModifier);
    EXPECT_NEAR(f.points()[1].value, f.overlay.valueAtY(52.0f), 1e-6);
}

TEST(AutomationCurveOverlay, ShapeHandlesBendTheSegments)
{
    const struct
    {
        int toX;
        float shape;
    } cases[] = {{80 + 113, 1.0f}, {80 + 400, 1.0f}, {80 + 12, 0.0f}, {80 + 62, 0.495f}};
    // The shape grows by 0.01 per pixel and is held to 0 .. 1: 62 pixels from the point give
    // 0.495, 12 give 0, and 113 or more give 1.
    for (const auto& c : cases)
    {
        Fixture f;
        f.drag({80, 50}, {80, 50}); // selects the first point
        // With an exit shape of 0 the handle's centre is 10 pixels right of the point, at (90,
        // 50).
        const auto handle = f.overlay.getHandleRect(0, AutomationCurveOverlay::rightShapeHandle).getCentre();
        f.drag(handle, {c.toX, 50});
        EXPECT_NEAR(f.points()[0].exitShape, c.shape, 1e-6) << c.toX;
        EXPECT_EQ(f.points()[0].position, 2.0);
    }
}

TEST(AutomationCurveOverlay, DoubleClickRemovesOnlyPoints)
{
    Fixture f;
    // This spot is on the curve, so a press would insert here, but a double-click needs a point
    // under it.
    EXPECT_FALSE(f.overlay.mouseDoubleClick(f.at(160, 62, {160, 62}, {}, 2))) << "between points";
    EXPECT_EQ(f.points().size(), 2u);
    f.drag({240, 75}, {240, 75}); // select the second point
    EXPECT_TRUE(f.overlay.mouseDoubleClick(f.at(80, 50, {80, 50}, {}, 2)));
    ASSERT_EQ(f.points().size(), 1u);
    // Removing the point before it moves the selected one from index 1 to 0.
    EXPECT_EQ(f.overlay.getSelectedIndex(), 0) << "the selection stays on its point";
    EXPECT_TRUE(f.overlay.mouseDoubleClick(f.at(240, 75, {240, 75}, {}, 2)));
    EXPECT_TRUE(f.points().empty());
    EXPECT_EQ(f.overlay.getSelectedIndex(), -1);
    // Without points the curve is its default value everywhere, and a press on it inserts.
    EXPECT_FLOAT_EQ(f.curve.getValueAt(3.0), 1.0f);
    // The default value 1 is drawn at row 50, so row 52 is near enough.
    EXPECT_TRUE(f.overlay.hitTest(200, 52));
    f.overlay.mouseDown(f.at(200, 52, {200, 52}));
    EXPECT_EQ(f.points().size(), 1u);
}

TEST(AutomationCurveOverlay, APlayerReadingMeanwhileSeesOnlyWholeEdits)
{
    // Every list the overlay hands over has 3 points in time order with the outer two fixed, so a
    // reader that ever sees anything else saw an edit half done.
    Fixture f({{0.5, 1.0f, 0, 0}, {5.0, 1.0f, 0, 0}, {9.5, 1.0f, 0, 0}});
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread player(
        [&]
        {
            while (!stop.load())
            {
                // The list is fetched once and all checks use that one, so they never mix two
                // states of the curve.
                const auto list = f.curve.getPoints();
                const bool whole = list->size() == 3 && (*list)[0].position == 0.5 && (*list)[2].position == 9.5 &&
                                   (*list)[0].position <= (*list)[1].position &&
                                   (*list)[1].position <= (*list)[2].position;
                // The thread only counts, and the expectations are checked after it has been
                // joined.
                torn.fetch_add(whole ? 0 : 1);
                if (reads.fetch_add(1) % 16 == 0)
                {
                    // Every 16th read also renders 64 values over the whole 10 s, all of which
                    // must stay within the value range 0 .. 2.
                    const auto block = f.curve.generateCurve(1, 64, {0.0, 10.0});
                    for (int i = 0; i < 64; ++i)
                        if (!(block.getReadPointer(0)[i] >= 0.0f && block.getReadPointer(0)[i] <= 2.0f))
                            torn.fetch_add(1);
                }
            }
        });
    juce::Point<int> from{200, 50};
    f.overlay.mouseDown(f.at(from.x, from.y, from));
    // Edits go on until the player has read many times meanwhile (bounded, for a loaded machine).
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Runs at least 4000 steps, then goes on until 20000 reads are done or the 10 s are over.
    for (int step = 0; step < 4000 || (reads.load() < 20000 && juce::Time::getMillisecondCounter() < deadline); ++step)
    {
        // x stays in 40 .. 359, which is 1 s to 8.975 s, so the middle point never reaches its
        // neighbours at 0.5 s and 9.5 s.
        const int x = 40 + (step * 7) % 320;
        const int y = 5 + (step * 13) % 90;
        f.overlay.mouseDrag(f.at(x, y, from));
    }
    f.overlay.mouseUp(f.at(100, 50, from, {}));
    // The reader loops until this is set, so it has to come before the join.
    stop = true;
    player.join();
    EXPECT_GE(reads.load(), 20000);
    EXPECT_EQ(torn.load(), 0);
    // Thousands of drag steps between one press and one release are reported as a single change.
    EXPECT_EQ(f.changed, 1);
}
} // namespace
} // namespace automationCurveOverlayTest
