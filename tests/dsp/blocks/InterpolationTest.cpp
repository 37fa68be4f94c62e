/*
 * Checks two ways of drawing a curve through given points against values worked out by hand. The
 * cubic spline is compared with its closed form and extends its end cubics beyond the points,
 * while the trigonometric curve stays constant there and keeps within the range of the points.
 * Sampling a curve into a signal is tested through the common base class.
 */
#include "dsp/blocks/SplineInterpolation.h"
#include "dsp/blocks/TrigonometricInterpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using velmor::audio::BaseInterpolation;
using velmor::audio::Coordinate2D;
using velmor::audio::Signal;
using velmor::audio::SplineInterpolation;
using velmor::audio::TrigonometricInterpolation;

TEST(SplineInterpolation, ThreePointPeak)
{
    const SplineInterpolation spline({{0, 0}, {1, 1}, {2, 0}});
    // Natural spline: S(x) = 1.5 x - 0.5 x^3 on [0, 1].
    EXPECT_DOUBLE_EQ(spline.evaluate(0.5), 0.6875);
    EXPECT_DOUBLE_EQ(spline.evaluate(1.0), 1.0);
    EXPECT_NEAR(spline.evaluate(1.5), 0.6875, 1e-15);
    ASSERT_EQ(spline.getSegments().size(), 2u);
    // A segment is a cubic in the distance from its start, so c is half the second derivative
    // there; a natural spline has none at its first point.
    EXPECT_DOUBLE_EQ(spline.getSegments()[0].c, 0.0);
}

TEST(SplineInterpolation, MatchesTheClosedFormFromTheMomentEquations)
{
    // Straight lines are reproduced exactly, also beyond the points.
    const SplineInterpolation line({{-2, 5}, {0.5, 2.5}, {3, 0}, {10, -7}});
    // The points all lie on y = 3 - x between -2 and 10, so -5 and 12 test the extension on either
    // side.
    for (double x : {-5.0, -2.0, 0.0, 1.7, 3.0, 9.9, 12.0})
        EXPECT_NEAR(line.evaluate(x), 3.0 - x, 1e-12) << x;

    // For equal spacing h = 1 the moments M1, M2 solve 4 M1 + M2 = 6 (y0 - 2 y1 + y2) and
    // M1 + 4 M2 = 6 (y1 - 2 y2 + y3): with y = 0, 0, 1, 0, M1 = 12/5 and M2 = -18/5.
    const SplineInterpolation spline({{0, 0}, {1, 0}, {2, 1}, {3, 0}});
    const double m1 = 12.0 / 5.0;
    const double m2 = -18.0 / 5.0;
    // On a unit interval the spline is Ml (a^3 - a) / 6 + Mr (b^3 - b) / 6 + yl a + yr b, with a
    // and b the distances to the right and left end. The end moments and three of the four values
    // are zero, and their terms are left out.
    const auto closedForm = [&](double x)
    {
        if (x <= 1.0)
            return m1 / 6.0 * (x * x * x - x);
        if (x <= 2.0)
        {
            const double a = 2.0 - x, b = x - 1.0;
            return m1 / 6.0 * (a * a * a - a) + m2 / 6.0 * (b * b * b - b) + b;
        }
        const double a = 3.0 - x;
        return m2 / 6.0 * (a * a * a - a) + a;
    };
    for (double x = 0.0; x <= 3.0; x += 0.125)
        EXPECT_NEAR(spline.evaluate(x), closedForm(x), 1e-12) << x;
}

TEST(SplineInterpolation, PassesThroughItsPointsAndExtendsEndCubics)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> step(0.1, 2.0), value(-5.0, 5.0);
    std::vector<Coordinate2D> points;
    double x = -3.0;
    // Each step is at least 0.1, so the x values rise strictly and no two points coincide.
    for (int i = 0; i < 12; ++i, x += step(random))
        points.push_back({x, value(random)});
    const SplineInterpolation spline(points);
    for (const Coordinate2D& p : points)
        EXPECT_NEAR(spline.evaluate(p.x), p.y, 1e-9);

    const SplineInterpolation::Segment& first = spline.getSegments().front();
    // A negative distance lies before the first point, where the first segment's cubic has to be
    // continued unchanged.
    const double t = -1.0;
    EXPECT_NEAR(spline.evaluate(first.x + t), first.a + first.b * t + first.c * t * t + first.d * t * t * t, 1e-12);
}

TEST(TrigonometricInterpolation, TwoPointsHalfCosineAndConstantOutside)
{
    const TrigonometricInterpolation trig({{0, 0}, {1, 1}});
    EXPECT_NEAR(trig.evaluate(0.5), 0.5, 1e-15);
    EXPECT_NEAR(trig.evaluate(0.25), (1.0 - std::cos(M_PI / 4.0)) / 2.0, 1e-15);
    EXPECT_EQ(trig.evaluate(-3.0), 0.0);
    EXPECT_EQ(trig.evaluate(1.0), 1.0);
    EXPECT_EQ(trig.evaluate(7.0), 1.0);
}

TEST(TrigonometricInterpolation, SlopeThroughMonotonicPointsFlatAtTurningPoints)
{
    const double h = 1e-6;
    const TrigonometricInterpolation rising({{0, 0}, {1, 1}, {2, 2}});
    EXPECT_NEAR(rising.evaluate(1.0), 1.0, 1e-12);
    // One-sided difference quotients are taken on each side of the middle point, because a kink
    // there would give two different slopes. A half cosine that goes flat at each point would give
    // 0 and miss the bound of 0.5.
    const double slopeLeft = (rising.evaluate(1.0) - rising.evaluate(1.0 - h)) / h;
    const double slopeRight = (rising.evaluate(1.0 + h) - rising.evaluate(1.0)) / h;
    EXPECT_GT(slopeLeft, 0.5);
    EXPECT_NEAR(slopeLeft, slopeRight, 1e-4);

    const TrigonometricInterpolation peak({{0, 0}, {1, 1}, {2, 0}});
    EXPECT_NEAR((peak.evaluate(1.0) - peak.evaluate(1.0 - h)) / h, 0.0, 1e-5);
    EXPECT_NEAR((peak.evaluate(1.0 + h) - peak.evaluate(1.0)) / h, 0.0, 1e-5);

    // Between two points of equal height the curve has to be exactly constant, hence the
    // comparison without a tolerance.
    const TrigonometricInterpolation flat({{0, 2}, {1, 3}, {2, 3}, {3, 1}});
    for (double x = 1.0; x <= 2.0; x += 0.1)
        EXPECT_EQ(flat.evaluate(x), 3.0);
}

TEST(TrigonometricInterpolation, NeverLeavesTheRangeOfThePoints)
{
    // The steep drop from 4.5 to -2 within 0.2 is where a cubic spline would tend to overshoot.
    // The sweep starts before the first point and ends after the last, so the constant ends are
    // covered too.
    const TrigonometricInterpolation trig({{0, 1}, {0.3, 4}, {1, 4.5}, {1.2, -2}, {2, -1}, {5, 3}});
    for (double x = -1.0; x <= 6.0; x += 0.001)
    {
        const double y = trig.evaluate(x);
        ASSERT_GE(y, -2.0 - 1e-12) << x;
        ASSERT_LE(y, 4.5 + 1e-12) << x;
    }
}

TEST(BaseInterpolation, GetSignalSamplesEvenlyFromFromToTo)
{
    const std::unique_ptr<BaseInterpolation> line =
        std::make_unique<SplineInterpolation>(std::vector<Coordinate2D>{{0, 0}, {1, 1}});
    // Both ends are included: five samples from 0 to 1 are four steps of 0.25.
    const Signal<float> s = line->getSignal(5, 0.0f, 1.0f);
    ASSERT_EQ(s.getNumChannels(), 1);
    ASSERT_EQ(s.getNumSamples(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(s.getReadPointer(0)[i], 0.25f * i);
    EXPECT_EQ(line->getSignal(0, 0.0f, 1.0f).getNumSamples(), 0);
}
