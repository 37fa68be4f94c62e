#include "dsp/restoration/ReverbTimeEstimator.h"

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

// Frames that fall by a constant factor per hop: the ratio of the two windows
// is counted in the bin of the reverb time that decay rate gives.
TEST(ReverbTimeEstimator, SteadyDecayLandsInItsBin)
{
    ReverbTimeEstimator e;
    const double rate = 48000.0;
    e.configure(defaultFormat(1, rate), 1025, 512);
    // An amplitude falling by 60 dB per 0.8 s.
    const double perHop = std::pow(10.0, -3.0 * 512.0 / (0.8 * rate));
    double level = 1.0;
    float t = 0.0f;
    for (int i = 0; i < 60; ++i)
    {
        t = e.process(Signal32(1, 1025, static_cast<float>(level)));
        level *= perHop;
    }
    // The newer window holds one frame more than the older one, which reads a steady decay a
    // little slow: 0.8 s lands in the 0.9 s bin (the frames while the ring fills scatter a few
    // counts below the dominant region).
    EXPECT_FLOAT_EQ(t, 0.9f);
    const auto& h = e.getHistogram();
    EXPECT_EQ(std::max_element(h.begin(), h.end()) - h.begin(), 9);
    e.reset();
    EXPECT_FLOAT_EQ(e.process(Signal32(1, 1025, 1.0f)), 0.1f);
}
