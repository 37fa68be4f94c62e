/*
 * Feeds synthetic sines and noise to the loudness meter and checks its window lengths, channel
 * weights, level calibration and reset. A meter needs setFormat before measure; from then on it
 * adds one momentary and one short-term value per 100 ms step, wherever the caller's blocks begin
 * and end, and keeps the maximum of each kind. The block sizes used here often do not divide a
 * step, so steps are completed in the middle of a block.
 */
#include "dsp/blocks/ItuLoudness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::ItuLoudness;
using velmor::audio::Signal32;
using velmor::audio::SpeakerId;
using zelvane::test::defaultFormat;

namespace
{

// Sine of the given peak on the channels listed, silence elsewhere.
Signal32 sine(int channels, int n, double frequency, double rate, double peak, const std::vector<int>& active)
{
    Signal32 s(channels, n, 0.0f);
    for (int c : active)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(peak * std::sin(2.0 * M_PI * frequency * i / rate));
    return s;
}

// The last block is cut to what remains, so the meter gets each sample exactly once and in order.
void measureInBlocks(ItuLoudness& meter, const Signal32& s, int block)
{
    for (int start = 0; start < s.getNumSamples(); start += block)
        meter.measure(s.extractSection(start, std::min(block, s.getNumSamples() - start)));
}
} // namespace

TEST(ItuLoudness, BlockLengthsAndCorrection)
{
    ItuLoudness meter;
    meter.setFormat(defaultFormat(2, 48000.0));
    // At 48 kHz, 19200 samples are 400 ms, 144000 are 3 s and the step of 4800 is 100 ms; the
    // values for 44.1 kHz below are the same durations.
    EXPECT_EQ(meter.getMomentaryBlock(), 19200);
    EXPECT_EQ(meter.getShortTermBlock(), 144000);
    EXPECT_EQ(meter.getStep(), 4800);
    // The K-weighting (its shelf designed at 1500 Hz) gains about 0.66 dB at 1 kHz.
    EXPECT_NEAR(meter.getCorrection(), -0.657f, 0.005f);

    meter.setFormat(defaultFormat(1, 44100.0));
    EXPECT_EQ(meter.getMomentaryBlock(), 17640);
    EXPECT_EQ(meter.getShortTermBlock(), 132300);
    EXPECT_EQ(meter.getStep(), 4410);
}

TEST(ItuLoudness, FirstStepMeasuresThePrimedSilence)
{
    ItuLoudness meter;
    meter.setFormat(defaultFormat(2, 48000.0));
    meter.measure(sine(2, 4800, 1000.0, 48000.0, 1.0, {0, 1}));
    ASSERT_EQ(meter.getMomentaryValues().size(), 1u);
    ASSERT_EQ(meter.getShortTermValues().size(), 1u);
    // A full step of full-scale sine has been measured, yet the value is minus infinity: the first
    // window ends before the samples just passed in. Later values lag the input in the same way.
    EXPECT_TRUE(std::isinf(meter.getMomentaryValues()[0]) && meter.getMomentaryValues()[0] < 0.0f);
    EXPECT_TRUE(std::isinf(meter.getShortTermValues()[0]) && meter.getShortTermValues()[0] < 0.0f);
    EXPECT_TRUE(std::isinf(meter.getMaximumMomentary()) && meter.getMaximumMomentary() < 0.0f);
    EXPECT_TRUE(std::isinf(meter.getMaximumShortTerm()));
}

TEST(ItuLoudness, FullScaleStereoSineIsAboutZero)
{
    ItuLoudness meter;
    meter.setFormat(defaultFormat(2, 48000.0));
    // A full-scale sine has a mean square of 0.5, so two channels sum to 1, which is 0 dB once the
    // correction cancels the weighting's gain at 1 kHz. Four seconds are enough to fill the 3 s
    // window.
    measureInBlocks(meter, sine(2, 48000 * 4, 1000.0, 48000.0, 1.0, {0, 1}), 1024);
    // One value per 100 ms from the start.
    EXPECT_EQ(meter.getMomentaryValues().size(), 40u);
    EXPECT_NEAR(meter.getMomentaryValues().back(), 0.0f, 0.01f);
    EXPECT_NEAR(meter.getShortTermValues().back(), 0.0f, 0.01f);
    EXPECT_NEAR(meter.getMaximumMomentary(), 0.0f, 0.01f);

    meter.reset();
    EXPECT_TRUE(meter.getMomentaryValues().empty());
    EXPECT_TRUE(std::isinf(meter.getMaximumMomentary()));
}

TEST(ItuLoudness, SurroundWeightsAndLowFrequencyChannel)
{
    constexpr double rate = 48000.0;
    // A new meter per call keeps the cases apart. One second of signal is longer than the 400 ms
    // window, so the last momentary value no longer contains the initial silence.
    const auto loudness = [&](const std::vector<int>& active)
    {
        ItuLoudness meter;
        meter.setFormat(defaultFormat(6, rate));
        measureInBlocks(meter, sine(6, 48000, 1000.0, rate, 0.5, active), 4800);
        return meter.getMomentaryValues().back();
    };
    const float front = loudness({0});
    EXPECT_NEAR(loudness({2}), front, 1e-4f);
    // LS: weight 1.41, +1.49 dB.
    EXPECT_NEAR(loudness({4}) - front, 10.0f * std::log10(1.41f), 1e-3f);
    // Channel 3 is the low frequency channel and must not count: added to the front it changes
    // nothing, and alone it measures as silence.
    EXPECT_NEAR(loudness({0, 3}), front, 1e-4f);
    EXPECT_TRUE(std::isinf(loudness({3})));
}

TEST(ItuLoudness, RefusesSampleRatesThatGiveNoStep)
{
    // At 2 or 5 Hz a step of 100 ms is less than one sample, so the meter could not advance. At 10
    // Hz, below, it is exactly one sample, and 100 samples give 100 values.
    for (double rate : {0.0, -48000.0, 2.0, 5.0, std::nan(""), HUGE_VAL})
    {
        ItuLoudness meter;
        EXPECT_THROW(meter.setFormat(defaultFormat(2, rate)), std::invalid_argument) << rate;
        // Still unconfigured: measuring is refused instead of looping forever.
        EXPECT_THROW(meter.measure(Signal32(2, 100, 0.5f)), std::logic_error);
    }

    ItuLoudness slow;
    slow.setFormat(defaultFormat(1, 10.0));
    EXPECT_EQ(slow.getStep(), 1);
    slow.measure(Signal32(1, 100, 0.5f));
    EXPECT_EQ(slow.getMomentaryValues().size(), 100u);
}

TEST(ItuLoudness, AMeasurementAfterResetEqualsOneOnAFreshMeter)
{
    // Loud noise that stops mid-block leaves memory in both filters; reset must clear all of it.
    ItuLoudness used, fresh;
    used.setFormat(defaultFormat(2, 48000.0));
    fresh.setFormat(defaultFormat(2, 48000.0));
    // 12345 samples are two steps of 4800 and 2745 samples of a third, so the reset also has to
    // discard an unfinished step.
    measureInBlocks(used, zelvane::test::noise(2, 12345, 3u), 1000);
    used.reset();
    const Signal32 quiet = zelvane::test::noise(2, 48000, 4u, 0.01f);
    measureInBlocks(used, quiet, 777);
    measureInBlocks(fresh, quiet, 777);
    ASSERT_EQ(used.getMomentaryValues().size(), 10u);
    // Both meters get the same blocks of 777 samples, so the values must be equal to the last bit.
    // The minus infinity at the start compares equal to itself and does not disturb this.
    EXPECT_EQ(used.getMomentaryValues(), fresh.getMomentaryValues());
    EXPECT_EQ(used.getShortTermValues(), fresh.getShortTermValues());
    EXPECT_EQ(used.getMaximumMomentary(), fresh.getMaximumMomentary());
    EXPECT_EQ(used.getMaximumShortTerm(), fresh.getMaximumShortTerm());
}
