/*
 * Runs a two-channel sine through the volume processor and compares each output with its own
 * input, so the result does not depend on the channels' different levels. Level and polarity are
 * measured apart: rms gives the size of the gain and correlation its sign. Other tests demand
 * exact samples, shared memory under bypass, clamped levels and a fixed parameter table. Each test
 * makes its own processor and sets the parameters before it calls process, so no setting carries
 * over from one test to another.
 */
#include "processors/utility/VolumeProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace volumeProcessorTest
{
using velmor::audio::Signal;
using velmor::audio::Signal32;
using velmor::audio::VolumeProcessor;

namespace
{
/** Two channels of a 997 Hz sine at 48 kHz, the second at half the level and inverted. */
Signal32 sine(int length)
{
    Signal32 s(Signal<float>(2, length, 0.0f));
    for (int i = 0; i < length; ++i)
    {
        const float x = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 997.0 * i / 48000.0));
        s.getWritePointer(0)[i] = x;
        s.getWritePointer(1)[i] = -0.5f * x;
    }
    return s;
}

// Squaring drops the sign, so an inverted channel measures the same as a plain one; correlation
// covers that half. The sum is kept in double because the gain check allows only 0.001 dB. The
// signal needs at least one sample, as an empty one would give 0 / 0.
double rms(const Signal32& s, int channel)
{
    double sum = 0.0;
    for (int i = 0; i < s.getNumSamples(); ++i)
        sum += double(s.getReadPointer(channel)[i]) * s.getReadPointer(channel)[i];
    return std::sqrt(sum / s.getNumSamples());
}

/** Sum of the products of the two channels' samples: its sign tells the polarity. */
double correlation(const Signal32& a, const Signal32& b, int channel)
{
    double sum = 0.0;
    for (int i = 0; i < a.getNumSamples(); ++i)
        sum += double(a.getReadPointer(channel)[i]) * b.getReadPointer(channel)[i];
    return sum;
}
} // namespace

TEST(VolumeProcessor, ASineComesOutAtTheSetGainWithinAThousandthOfADecibel)
{
    struct Case
    {
        float level;
        bool invert;
    };
    // -96 and 32 are the ends of the level range. At 32 dB the sine's peak of 0.5 becomes about
    // 19.9, so this case also fails if the output is limited to full scale.
    const Case cases[] = {{0.0f, false},  {0.0f, true},    {-96.0f, false}, {32.0f, false},
                          {-6.02f, true}, {12.34f, false}, {-40.5f, true}};
    // One second at 48 kHz holds exactly 997 periods, so no part of a period is left over to shift
    // the rms.
    const auto input = sine(48000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.level) + (c.invert ? " inverted" : ""));
        VolumeProcessor processor;
        processor.setParameterValue(VolumeProcessor::levelIndex, c.level, nullptr, false);
        processor.setParameterValue(VolumeProcessor::invertIndex, c.invert ? 1.0f : 0.0f, nullptr, false);
        const auto output = processor.process(input, false);
        ASSERT_EQ(output.getNumChannels(), 2);
        ASSERT_EQ(output.getNumSamples(), input.getNumSamples());
        for (int channel = 0; channel < 2; ++channel)
        {
            // The ratio to the same channel's input cancels the half level of channel 1. A ratio
            // of 0.5, for example, reads as about -6.02 dB.
            const double gainDb = 20.0 * std::log10(rms(output, channel) / rms(input, channel));
            EXPECT_NEAR(gainDb, c.level, 0.001) << "channel " << channel;
            EXPECT_EQ(correlation(input, output, channel) < 0.0, c.invert) << "channel " << channel;
        }
    }
}

TEST(VolumeProcessor, ZeroDecibelsIsExactAndInvertNegatesEverySample)
{
    const auto input = sine(1000);
    VolumeProcessor processor;
    // No parameter is set here, so this also relies on the defaults being 0 dB and not inverted.
    // The comparison is exact, so the gain has to be exactly 1.
    auto output = processor.process(input, false);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(output.getReadPointer(1)[i], input.getReadPointer(1)[i]) << i;
    processor.setParameterValue(VolumeProcessor::invertIndex, 1.0f, nullptr, false);
    // The same processor goes on with its next block. Sample 0 must already be negated, so a
    // gradual change from the old gain to the new one would fail here.
    output = processor.process(input, false);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(output.getReadPointer(0)[i], -input.getReadPointer(0)[i]) << i;
}

TEST(VolumeProcessor, BypassReturnsTheInputItselfWhateverTheParameters)
{
    const auto input = sine(256);
    VolumeProcessor processor;
    processor.setParameterValue(VolumeProcessor::levelIndex, -20.0f, nullptr, false);
    processor.setParameterValue(VolumeProcessor::invertIndex, 1.0f, nullptr, false);
    const auto output = processor.process(input, true);
    // Compares addresses, not values: the output has to share the input's sample memory, so even
    // an exact copy would fail.
    EXPECT_EQ(output.getReadPointer(0), input.getReadPointer(0));
}

TEST(VolumeProcessor, LevelsOutsideTheRangeAreClampedAndTinyChangesIgnored)
{
    VolumeProcessor processor;
    processor.setParameterValue(VolumeProcessor::levelIndex, 100.0f, nullptr, false);
    EXPECT_EQ(processor.getParameterValue(VolumeProcessor::levelIndex), 32.0f);
    // 32 dB is a factor of 10^(32/20) = 10^1.6, about 39.8; the gain must come from the clamped
    // level, not from the 100 that was passed in.
    EXPECT_FLOAT_EQ(processor.getGain(), std::pow(10.0f, 1.6f));
    processor.setParameterValue(VolumeProcessor::levelIndex, -1000.0f, nullptr, false);
    EXPECT_EQ(processor.getParameterValue(VolumeProcessor::levelIndex), -96.0f);
    EXPECT_FLOAT_EQ(processor.getGain(), std::pow(10.0f, -4.8f));
    // This level lies inside the range but only 0.004 dB above the stored -96, so it tests the
    // ignoring of small changes and not the clamping.
    processor.setParameterValue(VolumeProcessor::levelIndex, -95.996f, nullptr, false);
    EXPECT_EQ(processor.getParameterValue(VolumeProcessor::levelIndex), -96.0f);
}

TEST(VolumeProcessor, ParameterTableIsLevelThenInvert)
{
    VolumeProcessor processor;
    ASSERT_EQ(processor.getNumOfParameters(), 2);
    // The literal indices 0 and 1 are deliberate: they pin the order itself, which a test through
    // levelIndex and invertIndex would not notice changing.
    const auto level = processor.getParameterDescription(0);
    EXPECT_EQ(level.name, "VolumeLevel");
    EXPECT_EQ(level.unit, "dB");
    EXPECT_EQ(level.minimum, -96.0f);
    EXPECT_EQ(level.maximum, 32.0f);
    EXPECT_EQ(level.defaultValue, 0.0f);
    EXPECT_EQ(level.decimalPlaces, 2);
    const auto invert = processor.getParameterDescription(1);
    EXPECT_EQ(invert.name, "Invert");
    EXPECT_EQ(invert.defaultValue, 0.0f);
    EXPECT_TRUE(invert.discrete);
    EXPECT_EQ(processor.getName(), "Volume");
}
} // namespace volumeProcessorTest
