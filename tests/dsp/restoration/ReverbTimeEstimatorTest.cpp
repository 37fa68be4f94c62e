#include "dsp/restoration/dereverb/ReverbTimeEstimator.h"

#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using velmor::audio::ReverbTimeEstimator;
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

TEST(ReverbTimeEstimator, SizesAt48kHz)
{
    ReverbTimeEstimator e;
    e.configure(defaultFormat(1, 48000.0), 1025, 512);
    EXPECT_EQ(e.getRingLength(), 18);
    EXPECT_EQ(e.getBandStart(), 43);
    EXPECT_EQ(e.getBandEnd(), 427);
    EXPECT_EQ(e.getHistogram().size(), 120u);
}

TEST(ReverbTimeEstimator, StationaryFramesAddNothing)
{
    ReverbTimeEstimator e;
    e.configure(defaultFormat(1, 48000.0), 1025, 512);
    const Signal32 frame(1, 1025, 0.5f);
    float t = 0.0f;
    for (int i = 0; i < 100; ++i)
        t = e.process(frame);
    EXPECT_FLOAT_EQ(t, 0.1f);
    for (float h : e.getHistogram())
        EXPECT_EQ(h, 0.0f);
}

// Frames that fall by a constant factor per hop, then a new sound: the decay, read when it
// ends, gives its own reverb time, whatever level it starts from.
TEST(ReverbTimeEstimator, SteadyDecayGivesItsReverbTime)
{
    const double rate = 48000.0;
    for (double start : {1.0, 0.01})
    {
        SCOPED_TRACE(start);
        ReverbTimeEstimator e;
        e.configure(defaultFormat(1, rate), 1025, 512);
        // An amplitude falling by 60 dB per 0.8 s, for 0.6 s.
        const double perHop = std::pow(10.0, -3.0 * 512.0 / (0.8 * rate));
        double level = start;
        float t = 0.0f;
        for (int i = 0; i < 56; ++i)
        {
            t = e.process(Signal32(1, 1025, static_cast<float>(level)));
            level *= perHop;
        }
        EXPECT_FLOAT_EQ(t, 0.1f) << "nothing is read while the decay goes on";
        for (int i = 0; i < 4; ++i)
            t = e.process(Signal32(1, 1025, static_cast<float>(start)));
        EXPECT_NEAR(t, 0.8f, 0.01f);
        const auto& h = e.getHistogram();
        EXPECT_EQ(std::max_element(h.begin(), h.end()) - h.begin(), 8);
        e.reset();
        EXPECT_FLOAT_EQ(e.process(Signal32(1, 1025, 1.0f)), 0.1f);
    }
}
