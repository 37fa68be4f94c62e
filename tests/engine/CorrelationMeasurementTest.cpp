/*
 * Feeds generated stereo blocks to CorrelationMeasurement and checks the value of a single block,
 * the smoothed value that successive blocks build up, and the scale for a scope display. Each
 * stereo block keeps one noise channel as its left side and computes the right from it, so the
 * expected correlation follows from the chosen function. The order of measure calls matters, as
 * the smoothed value carries over from block to block until reset.
 */
#include "dsp/analysis/CorrelationMeasurement.h"

#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using velmor::audio::CorrelationMeasurement;

using velmor::audio::Signal32;

namespace
{
Signal32 stereo(int frames, unsigned seed, const std::function<float(float, float)>& right)
{
    const auto a = zelvane::test::noise(2, frames, seed, 0.5f);
    Signal32 s(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        s.getWritePointer(0)[i] = a.getReadPointer(0)[i];
        s.getWritePointer(1)[i] = right(a.getReadPointer(0)[i], a.getReadPointer(1)[i]);
    }
    return s;
}
} // namespace

TEST(CorrelationMeasurement, ReadsMonoIndependentAndInvertedChannels)
{
    struct Case
    {
        const char* name;
        std::function<float(float, float)> right;
        double expected;
        double tolerance;
    };
    // For r = 0.25 l the sum is 1.25 l and the difference 0.75 l, so the expected value is (1.5625
    // - 0.5625) / (1.5625 + 0.5625), about 0.47.
    const std::vector<Case> cases = {
        {"mono", [](float l, float) { return l; }, 1.0, 1e-6},
        {"independent noise", [](float, float r) { return r; }, 0.0, 0.03},
        {"inverted", [](float l, float) { return -l; }, -1.0, 1e-6},
        // The same signal at unequal levels sits off the vertical: it reads below +1.
        {"a quarter of the left on the right", [](float l, float) { return 0.25f * l; },
         -std::cos(2 * std::atan2(1.25, 0.75)), 1e-5},
    };
    for (const auto& c : cases)
    {
        CorrelationMeasurement m;
        // 200 blocks of 20 ms: the smoothing has long settled (0.9^200).
        for (unsigned b = 0; b < 200; ++b)
            m.measure(stereo(960, 17 + b, c.right));
        EXPECT_NEAR(m.getCorrelation(), c.expected, c.tolerance) << c.name;
    }
}

TEST(CorrelationMeasurement, SmoothsTowardsEachBlockAndIgnoresEmptyBlocks)
{
    CorrelationMeasurement m;
    const auto mono = stereo(960, 5, [](float l, float) { return l; });
    // measure returns the block's own value, 1, while the smoothed value moves a tenth of the way
    // there from 0.
    EXPECT_NEAR(m.measure(mono), 1.0f, 1e-6f);
    EXPECT_NEAR(m.getCorrelation(), 0.1f, 1e-6f);
    for (int i = 0; i < 21; ++i)
        m.measure(mono);
    // 22 blocks bring it 90 % of the way.
    EXPECT_NEAR(m.getCorrelation(), 1.0 - std::pow(0.9, 22), 1e-5);
    // Compared exactly below: an empty block taken as correlation 0 would pull the value from
    // about 0.90 to 0.81.
    const float before = m.getCorrelation();
    m.measure(Signal32());
    m.measure(Signal32(2, 0));
    EXPECT_EQ(m.getCorrelation(), before);
    // One channel is both sides: mono.
    m.reset();
    for (int i = 0; i < 200; ++i)
        m.measure(zelvane::test::noise(1, 960, 3));
    EXPECT_NEAR(m.getCorrelation(), 1.0f, 1e-5f);
}

TEST(CorrelationMeasurement, ScopeScaleBringsTheLargestMidOrSideToTheEdge)
{
    Signal32 s(2, 3, 0.0f);
    s.getWritePointer(0)[1] = 0.5f;
    s.getWritePointer(1)[1] = -0.25f;
    s.getWritePointer(0)[2] = 0.1f;
    s.getWritePointer(1)[2] = 0.1f;
    // Frame 1 has the sum 0.25 and the difference 0.75, frame 2 the sum 0.2: twice the largest is
    // 1.5.
    EXPECT_FLOAT_EQ(CorrelationMeasurement::scopeScale(s), 1.5f);
    // Silence still gives a scale above zero.
    EXPECT_FLOAT_EQ(CorrelationMeasurement::scopeScale(Signal32(2, 4, 0.0f)), 2 * 2.5118843e-10f);
}
