/*
 * Checks how a selection in time and frequency is drawn, merged, clipped and read back as drawing
 * commands. Paths are built point by point, combined by mergeGeometry or clipGeometry, and then
 * judged by their polygon area, their bounding box and their command list. Closed shapes are
 * united, while open paths are appended as they are. Input that a set operation can't handle must
 * leave polygons, box and open state as they were, which expectSameSelection compares field by
 * field.
 */
#include "neural/selection/TimeFrequencyGeometry.h"

#include "core/properties/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace timeFrequencyGeometryTest
{
using velmor::audio::TimeFrequencyGeometry;
using Command = TimeFrequencyGeometry::DrawingCommand;

namespace
{
// Shoelace sum over neighbouring points, positive for a ring that runs counter-clockwise with time
// to the right and frequency upwards. It relies on the ring repeating its first point at the end,
// since no edge from last to first is added. Writing i + 1 < size() keeps an empty ring from
// wrapping around below zero; its area is 0.
double signedArea(const TimeFrequencyGeometry::Ring& ring)
{
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
        sum += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
    return sum / 2.0;
}

// Magnitudes are used so that the result doesn't depend on the direction of the rings: outer rings
// add and holes subtract. Polygons that overlap each other would be counted twice.
double area(const TimeFrequencyGeometry& geometry)
{
    double total = 0.0;
    for (const auto& polygon : geometry.getPolygons())
    {
        total += std::abs(signedArea(polygon.outer));
        for (const auto& inner : polygon.inners)
            total -= std::abs(signedArea(inner));
    }
    return total;
}

TimeFrequencyGeometry rectangle(long long t0, float f0, long long t1, float f1)
{
    TimeFrequencyGeometry g;
    g.startPath(t0, f0);
    g.addLineTo(t1, f0);
    g.addLineTo(t1, f1);
    g.addLineTo(t0, f1);
    g.closePath();
    return g;
}

/** A path that crosses itself (a figure of eight), still open. */
TimeFrequencyGeometry figureOfEight()
{
    TimeFrequencyGeometry g;
    // The first and third strokes cross at (10, 10). Once closed, the two lobes run in opposite
    // directions, so signedArea would give 0 for this shape although it encloses something.
    g.startPath(0, 0.0f);
    g.addLineTo(20, 20.0f);
    g.addLineTo(20, 0.0f);
    g.addLineTo(0, 20.0f);
    return g;
}

// Frequencies are compared exactly, without a tolerance. The size is asserted first because a
// shorter actual list would be read past its end; the assertion leaves only this helper, not the
// test that called it.
void expectCommands(const std::vector<Command>& actual, const std::vector<Command>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(actual[i].kind, expected[i].kind) << i;
        EXPECT_EQ(actual[i].time, expected[i].time) << i;
        EXPECT_EQ(actual[i].frequency, expected[i].frequency) << i;
    }
}

// The polygons are compared through their command lists, in which times are whole samples, so a
// shift of less than a sample could go unnoticed here. Tests that need more compare the area as
// well.
void expectSameSelection(const TimeFrequencyGeometry& a, const TimeFrequencyGeometry& b)
{
    EXPECT_EQ(a.isClosed(), b.isClosed());
    EXPECT_EQ(a.getLowestFrequency(), b.getLowestFrequency());
    EXPECT_EQ(a.getHighestFrequency(), b.getHighestFrequency());
    EXPECT_EQ(a.getFirstTime(), b.getFirstTime());
    EXPECT_EQ(a.getLastTime(), b.getLastTime());
    expectCommands(a.getCommandList(), b.getCommandList());
}

constexpr auto M = TimeFrequencyGeometry::MoveTo;
constexpr auto L = TimeFrequencyGeometry::LineTo;
constexpr auto C = TimeFrequencyGeometry::CloseFigure;
} // namespace

// An empty geometry has its bounds the wrong way round, first time above last time. Computing a
// duration from them would overflow, so hasPolygons has to be asked before the bounds are used.
TEST(TimeFrequencyGeometryTest, DefaultIsClosedEmptyAndInverted)
{
    TimeFrequencyGeometry g;
    EXPECT_TRUE(g.isClosed());
    EXPECT_FALSE(g.hasPolygons());
    EXPECT_TRUE(g.getCommandList().empty());
    EXPECT_EQ(g.getLowestFrequency(), std::numeric_limits<float>::max());
    EXPECT_EQ(g.getHighestFrequency(), -std::numeric_limits<float>::max());
    EXPECT_EQ(g.getFirstTime(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(g.getLastTime(), std::numeric_limits<std::int64_t>::min());

    g.addLineTo(5, 5.0f);
    EXPECT_FALSE(g.hasPolygons()) << "a line without a started path is ignored";
}

TEST(TimeFrequencyGeometryTest, OpenPathIsAnOpenFigureUntilClosedAndCorrected)
{
    TimeFrequencyGeometry g;
    g.startPath(100, 1000.0f);
    g.addLineTo(200, 1000.0f);
    g.addLineTo(200, 2000.0f);
    EXPECT_FALSE(g.isClosed());
    expectCommands(g.getCommandList(), {{M, 100, 1000.0f}, {L, 200, 1000.0f}, {L, 200, 2000.0f}});
    EXPECT_EQ(g.getFirstTime(), 100);
    EXPECT_EQ(g.getLastTime(), 200);
    EXPECT_EQ(g.getLowestFrequency(), 1000.0f);
    EXPECT_EQ(g.getHighestFrequency(), 2000.0f);

    g.closePath();
    EXPECT_TRUE(g.isClosed());
    // The points were drawn counter-clockwise; closing turns them round but keeps the starting
    // point, and the start is repeated before the CloseFigure, whose own time and frequency are 0.
    // The signed area goes from 50000 to -50000.
    expectCommands(g.getCommandList(),
                   {{M, 100, 1000.0f}, {L, 200, 2000.0f}, {L, 200, 1000.0f}, {L, 100, 1000.0f}, {C, 0, 0.0f}});
    EXPECT_LT(signedArea(g.getPolygons()[0].outer), 0.0) << "clockwise";
}

TEST(TimeFrequencyGeometryTest, UnionOfOverlappingRectanglesHasTheUnionArea)
{
    auto g = rectangle(0, 0.0f, 10, 10.0f);
    g.mergeGeometry(rectangle(5, 5.0f, 15, 15.0f));
    ASSERT_EQ(g.getPolygons().size(), 1u);
    // Two squares of 100 that share a 5 x 5 corner: 100 + 100 - 25 = 175.
    EXPECT_NEAR(area(g), 175.0, 1e-9);
    EXPECT_EQ(g.getFirstTime(), 0);
    EXPECT_EQ(g.getLastTime(), 15);
    EXPECT_EQ(g.getLowestFrequency(), 0.0f);
    EXPECT_EQ(g.getHighestFrequency(), 15.0f);
    EXPECT_TRUE(g.isClosed());
    const auto commands = g.getCommandList();
    EXPECT_EQ(commands.front().kind, M);
    EXPECT_EQ(commands.back().kind, C);
}

TEST(TimeFrequencyGeometryTest, UnionKeepsDisjointPolygonsAndMakesHoles)
{
    auto disjoint = rectangle(0, 0.0f, 10, 10.0f);
    disjoint.mergeGeometry(rectangle(20, 0.0f, 30, 5.0f));
    EXPECT_EQ(disjoint.getPolygons().size(), 2u);
    EXPECT_NEAR(area(disjoint), 150.0, 1e-9);

    // Four bars around a 10 x 10 gap: one polygon with one hole.
    auto frame = rectangle(0, 0.0f, 30, 10.0f);
    frame.mergeGeometry(rectangle(0, 20.0f, 30, 30.0f));
    frame.mergeGeometry(rectangle(0, 0.0f, 10, 30.0f));
    // Only this last bar shuts the gap; up to here the shape is open on the right and has no hole.
    // The outer square of 900 less the hole of 100 leaves 800.
    frame.mergeGeometry(rectangle(20, 0.0f, 30, 30.0f));
    ASSERT_EQ(frame.getPolygons().size(), 1u);
    ASSERT_EQ(frame.getPolygons()[0].inners.size(), 1u);
    EXPECT_NEAR(area(frame), 800.0, 1e-9);
    EXPECT_GT(signedArea(frame.getPolygons()[0].inners[0]), 0.0) << "holes run counter-clockwise";

    // Each ring ends in a CloseFigure of its own, so a polygon with a hole gives two of them.
    int closes = 0;
    for (const auto& c : frame.getCommandList())
        closes += c.kind == C;
    EXPECT_EQ(closes, 2) << "outer ring and hole";
}

TEST(TimeFrequencyGeometryTest, ClipKeepsTheIntersection)
{
    struct Case
    {
        long long t0, t1;
        float f0, f1;
        double area;
    };
    const Case cases[] = {
        {5, 15, 5.0f, 15.0f, 25.0},   // corner overlap
        {2, 8, -5.0f, 100.0f, 60.0},  // a band of time
        {-1, 11, -1.0f, 11.0f, 100.0} // everything
    };
    for (const auto& c : cases)
    {
        auto g = rectangle(0, 0.0f, 10, 10.0f);
        g.clipGeometry({c.t0, c.t1}, {c.f0, c.f1});
        EXPECT_NEAR(area(g), c.area, 1e-9) << c.t0;
        // The box must follow the shape that is left, not the clip range: in the last case the
        // range runs from -1 to 11, but the times stay at 0 and 10.
        EXPECT_EQ(g.getFirstTime(), std::max(0LL, c.t0));
        EXPECT_EQ(g.getLastTime(), std::min(10LL, c.t1));
    }
}

// Each bound is clamped into the clip range on its own. Times 0 and 10 both become 50, and
// frequencies 100 and 200 both become 1000, so the box shrinks to a point but isn't inverted like
// that of a new geometry.
TEST(TimeFrequencyGeometryTest, ClipOutsideLeavesNoPolygonsAndAClampedBox)
{
    auto g = rectangle(0, 100.0f, 10, 200.0f);
    g.clipGeometry({50, 60}, {1000.0f, 2000.0f});
    EXPECT_FALSE(g.hasPolygons());
    EXPECT_EQ(g.getFirstTime(), 50);
    EXPECT_EQ(g.getLastTime(), 50);
    EXPECT_EQ(g.getLowestFrequency(), 1000.0f);
    EXPECT_EQ(g.getHighestFrequency(), 1000.0f);
    EXPECT_TRUE(g.getCommandList().empty());
}

TEST(TimeFrequencyGeometryTest, MergingAnOpenPathAppendsItAndOpensTheResult)
{
    auto g = rectangle(0, 0.0f, 10, 10.0f);
    TimeFrequencyGeometry stroke;
    stroke.startPath(5, 5.0f);
    stroke.addLineTo(50, 5.0f);
    stroke.addLineTo(50, 50.0f);
    g.mergeGeometry(stroke);
    EXPECT_FALSE(g.isClosed());
    // The stroke overlaps the square but isn't united with it: an open path stays a polygon of its
    // own.
    ASSERT_EQ(g.getPolygons().size(), 2u);
    EXPECT_EQ(g.getLastTime(), 50);
    EXPECT_EQ(g.getHighestFrequency(), 50.0f);
    const auto commands = g.getCommandList();
    // The closed square takes a MoveTo, three corners and the repeated start, which makes 5, then
    // its CloseFigure at index 5; the stroke's three points follow.
    ASSERT_EQ(commands.size(), 5u + 1u + 3u);
    EXPECT_EQ(commands[5].kind, C);
    expectCommands({commands.begin() + 6, commands.end()}, {{M, 5, 5.0f}, {L, 50, 5.0f}, {L, 50, 50.0f}});

    auto unchanged = rectangle(0, 0.0f, 10, 10.0f);
    TimeFrequencyGeometry openEmpty;
    openEmpty.startPath(3, 3.0f);
    TimeFrequencyGeometry noPolygons = openEmpty;
    // Clipping away the single point at (3, 3) gives a geometry that is open but has no polygons.
    // Its box is clamped to time 100, which is where the last time of 100 below comes from.
    noPolygons.clipGeometry({100, 200}, {100.0f, 200.0f});
    ASSERT_FALSE(noPolygons.hasPolygons());
    ASSERT_FALSE(noPolygons.isClosed());
    unchanged.mergeGeometry(noPolygons);
    EXPECT_TRUE(unchanged.isClosed()) << "an open geometry without polygons changes only the box";
    EXPECT_EQ(unchanged.getPolygons().size(), 1u);
    EXPECT_EQ(unchanged.getLastTime(), 100);
}

TEST(TimeFrequencyGeometryTest, TimesAreRoundedHalfAwayFromZero)
{
    TimeFrequencyGeometry g;
    g.startPath(-5, 0.0f);
    g.addLineTo(0, 10.0f);
    g.addLineTo(5, 0.0f);
    g.closePath();
    // The clip cuts the slopes at x = -2.5 and 2.5.
    g.clipGeometry({-100, 100}, {0.0f, 5.0f});
    bool sawMinusThree = false, sawThree = false;
    for (const auto& c : g.getCommandList())
    {
        sawMinusThree |= c.kind != C && c.time == -3 && c.frequency == 5.0f;
        sawThree |= c.kind != C && c.time == 3 && c.frequency == 5.0f;
        // Truncation or rounding half to even would turn 2.5 into 2. The CloseFigure passes this
        // check too, as its time is 0.
        EXPECT_NE(std::abs(c.time), 2);
    }
    EXPECT_TRUE(sawMinusThree);
    EXPECT_TRUE(sawThree);
    // The trapezoid has sides of 10 and 5 and a height of 5, so 37.5. With the rounded times the
    // upper side would be 6 and the area 40: rounding belongs to the command list, while the
    // polygons keep their fractions.
    EXPECT_NEAR(area(g), 37.5, 1e-9);
}

TEST(TimeFrequencyGeometryTest, SelfIntersectingOrUnscalableStrokesLeaveTheSelectionAsItWas)
{
    const auto selection = rectangle(0, 0.0f, 10, 10.0f);

    TimeFrequencyGeometry lasso = figureOfEight(); // across the selection
    lasso.closePath();

    TimeFrequencyGeometry infinite;
    infinite.startPath(5, 5.0f);
    infinite.addLineTo(30, 5.0f);
    infinite.addLineTo(30, std::numeric_limits<float>::infinity());
    infinite.closePath();

    TimeFrequencyGeometry huge; // Boost throws while scaling these
    huge.startPath(5, 5.0f);
    huge.addLineTo(30, 5.0f);
    huge.addLineTo(30, std::numeric_limits<float>::max());
    huge.closePath();

    TimeFrequencyGeometry notANumber;
    notANumber.startPath(5, 5.0f);
    notANumber.addLineTo(30, std::numeric_limits<float>::quiet_NaN());
    notANumber.addLineTo(30, 50.0f);
    notANumber.closePath();

    // The box is part of the comparison, so a refused stroke must not widen it either, although
    // each of these reaches beyond time 10.
    for (const auto* stroke : {&lasso, &infinite, &huge, &notANumber})
    {
        auto g = selection;
        g.mergeGeometry(*stroke);
        expectSameSelection(g, selection);
        EXPECT_NEAR(area(g), 100.0, 1e-9);
    }

    // The same holds when the geometry that can't be scaled is the one being clipped: it keeps its
    // polygons and its box.
    auto clipped = huge;
    clipped.clipGeometry({0, 20}, {0.0f, 20.0f});
    expectSameSelection(clipped, huge);

    // A valid stroke still merges after a rejected one.
    auto g = selection;
    g.mergeGeometry(lasso);
    g.mergeGeometry(rectangle(10, 0.0f, 20, 10.0f));
    EXPECT_NEAR(area(g), 200.0, 1e-9);
}

TEST(TimeFrequencyGeometryTest, CopiesAndVariantsHoldIndependentValues)
{
    auto original = rectangle(0, 0.0f, 10, 10.0f);
    velmor::Variant held(original);
    auto copy = original;
    original.mergeGeometry(rectangle(10, 0.0f, 20, 10.0f));
    EXPECT_NEAR(area(copy), 100.0, 1e-9);
    EXPECT_NEAR(area(held.get<TimeFrequencyGeometry>()), 100.0, 1e-9);
    // A geometry inside a Variant has neither a text nor a binary form; both come back empty
    // rather than failing.
    EXPECT_EQ(held.toString(), "");
    EXPECT_TRUE(held.toBinary().empty());
    EXPECT_NEAR(area(original), 200.0, 1e-9);
}

TEST(TimeFrequencyGeometryTest, OwnSelfIntersectingPolygonsAreNeverUsedInASetOperation)
{
    // A crossing path merged open and closed later lives in the selection itself.
    auto selection = rectangle(100, 0.0f, 110, 10.0f);
    // Merging accepts the crossing path because it is still open and is only appended. closePath
    // then makes it a closed polygon of the selection, so the bad shape is now on the receiving
    // side of the next operation.
    selection.mergeGeometry(figureOfEight());
    selection.closePath();
    ASSERT_EQ(selection.getPolygons().size(), 2u);
    const auto before = selection;

    auto merged = selection;
    merged.mergeGeometry(rectangle(5, 5.0f, 15, 15.0f));
    expectSameSelection(merged, before);

    auto clipped = selection;
    // The limit of 15 cuts through the figure of eight, which reaches 20, so a clip that went
    // ahead would show in the commands and in the highest frequency.
    clipped.clipGeometry({0, 200}, {0.0f, 15.0f});
    expectSameSelection(clipped, before);
}

// Appending involves no set operation that could fail, so bad coordinates have to be noticed
// separately. The selection must also stay closed, which an appended path would have changed.
TEST(TimeFrequencyGeometryTest, AnOpenPathWithoutNumbersIsNotAppended)
{
    const auto selection = rectangle(0, 0.0f, 10, 10.0f);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        TimeFrequencyGeometry stroke;
        stroke.startPath(5, 5.0f);
        stroke.addLineTo(30, bad);
        auto g = selection;
        g.mergeGeometry(stroke);
        expectSameSelection(g, selection);
    }
}
} // namespace timeFrequencyGeometryTest
