/*
 * Checks the signal sampled from an automation curve against values worked out by hand or by
 * formula. A test sets points or a default value, asks for a number of channels and samples over a
 * time range, and compares the returned samples. Sample j of n lies at start + j * length / n, so
 * the end of the range is not sampled, and the expected values of the sloped cases rest on this
 * spacing.
 */
#include "model/automation/AutomationCurve.h"

#include <gtest/gtest.h>

#include <cmath>

using velmor::audio::AutomationCurve;
using velmor::audio::AutomationPoint;
using velmor::types::Range;

namespace
{
AutomationCurve curveOf(std::vector<AutomationPoint> points)
{
    AutomationCurve curve;
    curve.setPoints(std::move(points));
    return curve;
}
} // namespace

TEST(AutomationCurve, WithoutPointsTheDefaultValueIsEverywhere)
{
    AutomationCurve curve;
    curve.setDefaultValue(0.25f);
    const auto s = curve.generateCurve(2, 50, {0.0, 1.0});
    ASSERT_EQ(s.getNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 50; ++j)
            EXPECT_EQ(s.getReadPointer(c)[j], 0.25f);
}

TEST(AutomationCurve, AStraightSegmentIsTheLineBetweenItsPoints)
{
    const auto curve = curveOf({{1.0, 1.0f}, {0.0, 0.0f}}); // out of order on purpose
    const auto s = curve.generateCurve(2, 100, {0.0, 1.0});
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 100; ++j)
            EXPECT_NEAR(s.getReadPointer(c)[j], j / 100.0, 1e-6) << j;
}

// The closed form of a bent segment, at every sample, for shapes at either end and both.
TEST(AutomationCurve, BentSegmentsFollowTheirClosedForm)
{
    struct Case
    {
        float exitShape, entryShape;
    };
    for (const auto shapes : {Case{1.0f, 0.0f}, Case{0.0f, 0.5f}, Case{2.0f, 1.5f}})
    {
        const double a = 0.2, b = -0.6;
        const auto curve = curveOf({{0.0, float(a), 0.0f, shapes.exitShape}, {2.0, float(b), shapes.entryShape, 0.0f}});
        const auto s = curve.generateCurve(1, 200, {0.0, 2.0});
        for (int j = 0; j < 200; ++j)
        {
            // The range 0..2 is exactly the segment, so x is also the fraction of the segment
            // passed: sample 50 lies at time 0.5, where x is 0.25.
            const double x = j / 200.0;
            const double g = std::pow(10.0, -3.0 * shapes.exitShape);
            const double h = std::pow(10.0, -3.0 * shapes.entryShape);
            // A shape of 0 makes g equal 1, and the bent form would divide 0 by 0, so its limit,
            // the straight line, stands in. With both shapes 0 the sum below reduces to x * x + x
            // * (1 - x) = x.
            const double A = shapes.exitShape > 0 ? (std::pow(g, 1 - x) - g) / (1 - g) : x;
            const double B = shapes.entryShape > 0 ? (std::pow(h, x) - h) / (1 - h) : 1 - x;
            EXPECT_NEAR(s.getReadPointer(0)[j], ((1 - B) * x + A * (1 - x)) * (b - a) + a, 1e-6) << j;
        }
        EXPECT_NEAR(s.getReadPointer(0)[0], a, 1e-7);
    }
    // Exit shape 1 at the middle of the segment: about a + 0.265 (b - a).
    const auto curve = curveOf({{0.0, 0.0f, 0.0f, 1.0f}, {1.0, 1.0f}});
    // Two samples over 0..1 lie at 0 and 0.5, so index 1 is the middle. There B is 0.5 and A about
    // 0.0307, which gives 0.25 + 0.0153.
    EXPECT_NEAR(curve.generateCurve(1, 2, {0.0, 1.0}).getReadPointer(0)[1],
                0.25 + 0.5 * (std::pow(10.0, -1.5) - 1e-3) / (1 - 1e-3), 1e-6);
}

TEST(AutomationCurve, PointsOutsideTheRangeStillShapeIt)
{
    // A segment from before the range to after it: the part inside.
    const auto across = curveOf({{-1.0, 0.0f}, {3.0, 4.0f}}).generateCurve(1, 10, {1.0, 2.0});
    // The line climbs 1 per time unit from 0 at time -1, so it has reached 2 at time 1.
    for (int j = 0; j < 10; ++j)
        EXPECT_NEAR(across.getReadPointer(0)[j], 2.0 + j * 0.1, 1e-5);
    // Before the first point and after the last: their values, also when both lie outside.
    const auto held = curveOf({{0.3, 1.0f}, {0.6, 2.0f}}).generateCurve(1, 10, {0.0, 1.0});
    EXPECT_FLOAT_EQ(held.getReadPointer(0)[0], 1.0f);
    EXPECT_FLOAT_EQ(held.getReadPointer(0)[2], 1.0f);
    EXPECT_FLOAT_EQ(held.getReadPointer(0)[6], 2.0f);
    EXPECT_FLOAT_EQ(held.getReadPointer(0)[9], 2.0f);
    const auto after = curveOf({{-5.0, 3.0f}, {-4.0, 7.0f}}).generateCurve(1, 4, {0.0, 1.0});
    const auto before = curveOf({{5.0, 3.0f}, {6.0, 7.0f}}).generateCurve(1, 4, {0.0, 1.0});
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ(after.getReadPointer(0)[j], 7.0f);
        EXPECT_EQ(before.getReadPointer(0)[j], 3.0f);
    }
}

TEST(AutomationCurve, DegenerateRangesAndPointsGiveFiniteValues)
{
    const auto curve = curveOf({{0.5, 1.0f}, {0.5, 2.0f}, {1e300, 3.0f}});
    // In turn: an empty range, a reversed one, an end that is not a number, a length that
    // overflows double to infinity, and an ordinary range that meets the two points sharing time
    // 0.5.
    for (const auto range : {Range<double>{0.0, 0.0}, Range<double>{1.0, 0.0}, Range<double>{0.0, std::nan("")},
                             Range<double>{-1e308, 1e308}, Range<double>{0.0, 1.0}})
    {
        const auto s = curve.generateCurve(1, 16, range);
        for (int j = 0; j < 16; ++j)
            ASSERT_TRUE(std::isfinite(s.getReadPointer(0)[j]));
    }
    EXPECT_EQ(curve.generateCurve(0, 16, {0.0, 1.0}).getNumChannels(), 0);
    EXPECT_EQ(curve.generateCurve(1, 0, {0.0, 1.0}).getNumSamples(), 0);
}
