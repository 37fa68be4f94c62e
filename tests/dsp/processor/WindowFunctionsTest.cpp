/*
 * Compares four window generators with their cosine formulas computed in double precision. A table
 * pairs each generator with its formula, and one test sweeps that table over several lengths,
 * while the others pin down the single-sample window and sizes of zero or less.
 */
#include "dsp/processor/WindowFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using velmor::audio::Signal32;
using velmor::audio::WindowFunctions;

namespace
{
struct WindowCase
{
    std::string name;
    // Called with the channel count first, then the length.
    std::function<Signal32(int, int)> generate;
    std::function<double(double)> shape; // of theta
};

const WindowCase windowCases[] = {
    {"Hamming", WindowFunctions::generateHammingWindow, [](double t) { return 0.54 - 0.46 * std::cos(t); }},
    {"Hann", WindowFunctions::generateHannWindow, [](double t) { return 0.5 - 0.5 * std::cos(t); }},
    {"SqrtHann", WindowFunctions::generateSqrtHannWindow, [](double t) { return std::sqrt(0.5 - 0.5 * std::cos(t)); }},
    {"Blackman", WindowFunctions::generateBlackmanWindow,
     [](double t)
     { return 0.3635819 - 0.4891775 * std::cos(t) + 0.1365995 * std::cos(2 * t) - 0.0106411 * std::cos(3 * t); }},
};
} // namespace

TEST(WindowFunctions, SampledAtHalfSampleOffsetsInEveryChannel)
{
    for (const auto& w : windowCases)
    {
        for (int length : {1, 2, 7, 64, 1000})
        {
            const Signal32 window = w.generate(3, length);
            ASSERT_EQ(window.getNumChannels(), 3);
            ASSERT_EQ(window.getNumSamples(), length);
            for (int i = 0; i < length; ++i)
            {
                // Sample i sits at the middle of its step: length 2 gives theta of pi/2 and 3pi/2,
                // so Hann is 0.5 at both.
                const double expected = w.shape(2 * M_PI * (i + 0.5) / length);
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(window.getReadPointer(c)[i], expected, 1e-7) << w.name << " length " << length;
                // Symmetric about length / 2.
                ASSERT_FLOAT_EQ(window.getReadPointer(0)[i], window.getReadPointer(0)[length - 1 - i]) << w.name;
            }
            // Hann is 0 at theta 0, so a positive first sample shows that sampling does not start
            // there.
            EXPECT_GT(window.getReadPointer(0)[0], 0.0f) << w.name;
        }
    }
}

// With one sample theta is 2 pi * 0.5 = pi, where the cosine is -1: Hamming gives 0.54 + 0.46 = 1,
// and the Blackman coefficients also add up to 1.
TEST(WindowFunctions, LengthOneIsTheValueAtPi)
{
    EXPECT_FLOAT_EQ(WindowFunctions::generateHannWindow(1, 1).getReadPointer(0)[0], 1.0f);
    EXPECT_FLOAT_EQ(WindowFunctions::generateHammingWindow(1, 1).getReadPointer(0)[0], 1.0f);
    EXPECT_FLOAT_EQ(WindowFunctions::generateSqrtHannWindow(1, 1).getReadPointer(0)[0], 1.0f);
    EXPECT_NEAR(WindowFunctions::generateBlackmanWindow(1, 1).getReadPointer(0)[0], 1.0f, 1e-6f);
}

TEST(WindowFunctions, EmptyAndNegativeSizesGiveEmptyWindows)
{
    // Either size being zero is enough to be tested alone, and negative sizes must act like zero.
    EXPECT_EQ(WindowFunctions::generateHannWindow(2, 0).getNumSamples(), 0);
    EXPECT_EQ(WindowFunctions::generateHannWindow(0, 16).getNumChannels(), 0);
    EXPECT_EQ(WindowFunctions::generateBlackmanWindow(-1, -5).getNumSamples(), 0);
}
