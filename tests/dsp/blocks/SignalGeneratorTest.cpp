/*
 * Checks the raised-cosine ramp, where sample k of n is start + (end - start) * (1 - cos(pi k /
 * n)) / 2, the same in every channel. A short case with known values, a long one against the
 * formula and the degenerate sizes each call the static generator afresh.
 */
#include "dsp/blocks/SignalGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using velmor::audio::Signal;
using velmor::audio::SignalGenerator;

TEST(SignalGenerator, RaisedCosineRamps)
{
    const Signal<float> up = SignalGenerator<float>::generateSinusRamp(1, 4, 0.0f, 1.0f);
    const Signal<float> down = SignalGenerator<float>::generateSinusRamp(2, 4, 1.0f, 0.0f);
    // At k = 1 the value is (1 - cos(pi / 4)) / 2 = 0.1464. As k stops at n - 1, the ramp ends at
    // 0.8536, short of its target of 1.
    const float expectedUp[] = {0.0f, 0.1464466f, 0.5f, 0.8535534f};
    ASSERT_EQ(up.getNumChannels(), 1);
    ASSERT_EQ(down.getNumChannels(), 2);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(up.getReadPointer(0)[k], expectedUp[k], 1e-6f);
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(down.getReadPointer(c)[k], 1.0f - expectedUp[k], 1e-6f);
        EXPECT_NEAR(up.getReadPointer(0)[k] + down.getReadPointer(1)[k], 1.0f, 1e-6f);
    }
}

TEST(SignalGenerator, LongRampFollowsTheFormula)
{
    const int n = 1000;
    const Signal<float> ramp = SignalGenerator<float>::generateSinusRamp(3, n, -2.0f, 6.0f);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR(ramp.getReadPointer(c)[k], -2.0 + 8.0 * (1.0 - std::cos(M_PI * k / n)) / 2.0, 2e-5);
}

TEST(SignalGenerator, ShortFlatAndChannelLessRamps)
{
    // A single sample takes the start value, 0.25; with length 0 there is no sample to read, hence
    // the guard below.
    for (int n : {0, 1})
    {
        const Signal<float> r = SignalGenerator<float>::generateSinusRamp(2, n, 0.25f, 1.0f);
        EXPECT_EQ(r.getNumChannels(), 2);
        EXPECT_EQ(r.getNumSamples(), n);
        if (n == 1)
        {
            EXPECT_EQ(r.getReadPointer(1)[0], 0.25f);
        }
    }
    const Signal<float> flat = SignalGenerator<float>::generateSinusRamp(1, 16, 0.7f, 0.7f);
    for (int k = 0; k < 16; ++k)
        EXPECT_FLOAT_EQ(flat.getReadPointer(0)[k], 0.7f);
    EXPECT_EQ(SignalGenerator<float>::generateSinusRamp(0, 16, 0.0f, 1.0f).getNumChannels(), 0);
}
