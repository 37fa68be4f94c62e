/*
 * Drives a converter that turns a stream of one sample rate and speaker layout into another, and
 * checks the result against values worked out independently. The tests first set the formats, then
 * read the reported processing details, then feed blocks. Since resampling holds back samples, the
 * tests that compare a whole stream push the reported delay through as silence and join the
 * outputs. The rest cover parameter access, plain remapping at one rate, and flushing between
 * streams.
 */
#include "dsp/signal/AudioFormatConversion.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace audioFormatConversionTest
{
using zelvane::test::defaultFormat;
using zelvane::test::noise;

using velmor::audio::AudioFormat;
using velmor::audio::AudioFormatConversion;
using velmor::audio::Signal32;
using velmor::audio::SpeakerId;

namespace
{
// The order of the speakers is the order of the channels, so the same two speakers listed the
// other way round make a different format.
AudioFormat layout(std::vector<SpeakerId> speakers, double rate)
{
    AudioFormat f;
    f.setSampleRate(rate);
    f.setSpeakers(std::move(speakers));
    return f;
}

// Runs x and then the reported delay of silence through the converter in blocks.
Signal32 runWithTail(AudioFormatConversion& converter, const Signal32& x, int blockSize)
{
    // The delay depends on the formats, so setFormat must have been called before this helper. It
    // counts input samples, since that many zeros are appended ahead of the conversion.
    const int delay = converter.getProcessingInfo().processingDelay;
    const Signal32 padded = Signal32::concatenate(x, Signal32(x.getNumChannels(), delay, 0.0f));
    Signal32 joined;
    // The last block may be short: 44100 samples plus a delay of 45 make 43 blocks of 1024 and one
    // of 113.
    for (int start = 0; start < padded.getNumSamples(); start += blockSize)
    {
        const int b = std::min(blockSize, padded.getNumSamples() - start);
        const Signal32 out = converter.process(padded.extractSection(start, b), false);
        // While joined has no storage there is nothing to append to, so the output is taken over
        // whole, which also gives joined its channel count.
        joined = joined.hasStorage() ? Signal32(Signal32::concatenate(joined, out)) : out;
    }
    return joined;
}
} // namespace

TEST(AudioFormatConversion, IdenticalFormatsReturnTheBlockItself)
{
    AudioFormatConversion converter;
    EXPECT_EQ(converter.getName(), "Audio format converter");
    ASSERT_TRUE(converter.setFormat(defaultFormat(2, 44100), defaultFormat(2, 44100)));
    const Signal32 x = noise(2, 500, 1u);
    // Equal samples would not be enough here: the result must use the same storage, so a converter
    // that copies the block fails.
    EXPECT_TRUE(converter.process(x, false).sharesStorageWith(x));
    EXPECT_EQ(converter.getProcessingInfo().processingDelay, 0);
    EXPECT_EQ(converter.getProcessingInfo().lengthRatio, 1.0);
}

TEST(AudioFormatConversion, ReportsTheResamplersDelayAndRatio)
{
    AudioFormatConversion converter;
    ASSERT_TRUE(converter.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
    // The high-quality kernel: 88 taps at 44.1 kHz, looking 45 samples ahead.
    EXPECT_EQ(converter.getProcessingInfo().processingDelay, 45);
    // The ratio is output length over input length, about 1.088 here. The tight tolerance requires
    // it to be kept in double precision.
    EXPECT_NEAR(converter.getProcessingInfo().lengthRatio, 48000.0 / 44100.0, 1e-12);
    EXPECT_EQ(converter.getProcessingInfo().processingKind, 0);
    EXPECT_EQ(converter.getProcessingInfo().latency, 0);
}

TEST(AudioFormatConversion, OffersOnlyTheResamplersFilterSettings)
{
    AudioFormatConversion converter;
    // These indices must be refused by all three accessors, while 1 and 3 are accepted further
    // down.
    for (int index : {0, 5, -1})
    {
        EXPECT_THROW(converter.getParameterValue(index), std::out_of_range) << index;
        float low = 0, high = 0;
        EXPECT_THROW(converter.getParameterRange(index, low, high), std::out_of_range) << index;
        EXPECT_THROW(converter.setParameterValue(index, 1.0f, nullptr, false), std::out_of_range) << index;
    }
    // EXPECT_THROW checks only the type of the exception, so the message needs a catch of its own.
    // The loop above has already established that index 0 throws.
    try
    {
        converter.getParameterValue(0);
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "Parameter index");
    }
    EXPECT_FLOAT_EQ(converter.getParameterValue(1), 1.5f);
    // The value is set before any format is, and must still be in force when setFormat later
    // builds the resampler.
    converter.setParameterValue(1, 3.0f, nullptr, false);
    EXPECT_FLOAT_EQ(converter.getParameterValue(1), 3.0f);
    float low = 0, high = 0;
    converter.getParameterRange(3, low, high);
    EXPECT_FLOAT_EQ(low, 1.0f);
    EXPECT_FLOAT_EQ(high, 4096.0f);
    // The filter length reaches the resampler: 3 ms at 44.1 kHz is 132 taps, a delay of 67.
    ASSERT_TRUE(converter.setFormat(defaultFormat(1, 44100), defaultFormat(1, 48000)));
    // 3 ms times 44.1 samples per ms is 132.3, cut to 132 taps. Half of that plus one is 67, the
    // same relation as 88 taps and 45 above.
    EXPECT_EQ(converter.getProcessingInfo().processingDelay, 67);
}

TEST(AudioFormatConversion, DifferentSpeakersAtOneRateAreRemappedWithoutDelay)
{
    // Same rate and channel count, other speakers: remapped, nothing held back, no tail lost.
    AudioFormatConversion converter;
    // Rate and channel count agree on both sides, so only a comparison of the speakers themselves
    // can tell that work is needed.
    ASSERT_TRUE(converter.setFormat(layout({SpeakerId::left, SpeakerId::right}, 44100),
                                    layout({SpeakerId::right, SpeakerId::left}, 44100)));
    EXPECT_EQ(converter.getProcessingInfo().processingDelay, 0);
    const Signal32 x = noise(2, 1000, 2u);
    const Signal32 y = converter.process(x, false);
    // A single call must give back all 1000 samples, which shows that no resampler sits in the
    // path.
    ASSERT_EQ(y.getNumSamples(), 1000);
    ASSERT_EQ(y.getNumChannels(), 2);
    for (int i = 0; i < 1000; ++i)
    {
        // Exact equality holds because each output channel is one input channel at a gain of 1,
        // with nothing else mixed in.
        ASSERT_EQ(y.getReadPointer(0)[i], x.getReadPointer(1)[i]);
        ASSERT_EQ(y.getReadPointer(1)[i], x.getReadPointer(0)[i]);
    }
}

TEST(AudioFormatConversion, EveryRouteKeepsTheWholeStreamAndItsContent)
{
    // Input channel j carries a sine of its own; output channel i must be the mix of them that
    // the layouts ask for, at the output rate and aligned. The ideal output is computed from
    // the sines themselves, not from the converter's stages.
    const double frequencies[] = {1000, 1500, 2000, 100, 3000, 4000};
    // Each row of gains belongs to an output channel and sums to 1. For 5.1 to stereo, the left
    // output takes a quarter each of channels 0, 2, 3 and 4. Together the cases cover upmix,
    // downmix and swap with a rate change, a rate change alone, and a downmix alone.
    const struct
    {
        std::string name;
        AudioFormat input;
        AudioFormat output;
        std::vector<std::vector<double>> gains; // [output][input]
    } cases[] = {
        {"mono 44.1 to stereo 48", defaultFormat(1, 44100), defaultFormat(2, 48000), {{1}, {1}}},
        {"5.1 44.1 to stereo 48",
         defaultFormat(6, 44100),
         defaultFormat(2, 48000),
         {{0.25, 0, 0.25, 0.25, 0.25, 0}, {0, 0.25, 0.25, 0.25, 0, 0.25}}},
        {"stereo 48 to stereo 44.1", defaultFormat(2, 48000), defaultFormat(2, 44100), {{1, 0}, {0, 1}}},
        {"stereo 44.1 to swapped 48",
         defaultFormat(2, 44100),
         layout({SpeakerId::right, SpeakerId::left}, 48000),
         {{0, 1}, {1, 0}}},
        {"stereo to mono at 44.1", defaultFormat(2, 44100), defaultFormat(1, 44100), {{0.5, 0.5}}},
    };
    // With rows that sum to 1, no mix can exceed this amplitude, so the signal stays well inside
    // full scale.
    constexpr double amplitude = 0.2;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioFormatConversion converter;
        ASSERT_TRUE(converter.setFormat(c.input, c.output));
        const int length = 44100;
        // The input sines are sampled at inRate and the ideal ones at outRate, so both describe
        // the same moments in time.
        const double inRate = c.input.getSampleRate(), outRate = c.output.getSampleRate();
        Signal32 x(c.input.getNumChannels(), length);
        for (int j = 0; j < x.getNumChannels(); ++j)
            for (int n = 0; n < length; ++n)
                x.getWritePointer(j)[n] =
                    static_cast<float>(amplitude * std::sin(2 * M_PI * frequencies[j] * n / inRate));
        const Signal32 y = runWithTail(converter, x, 1024);
        ASSERT_EQ(y.getNumChannels(), c.output.getNumChannels());
        // This need not be a whole number: 44100 samples from 48 kHz to 44.1 kHz give 40516.875,
        // hence the tolerance of 2 on the length.
        const double expected = length * outRate / inRate;
        EXPECT_NEAR(y.getNumSamples(), expected, 2);

        // Away from the two ends, where the stream starts and stops abruptly.
        const int margin = 200;
        for (int i = 0; i < y.getNumChannels(); ++i)
        {
            double worst = 0.0;
            // Output sample n is compared with the ideal at time n / outRate, so leftover delay
            // shows up as an error. At 48 kHz, one sample of shift in the 1000 Hz sine alone gives
            // up to about 0.026, far above the limit of 1e-5.
            for (int n = margin; n < static_cast<int>(expected) - margin; ++n)
            {
                double ideal = 0.0;
                for (int j = 0; j < x.getNumChannels(); ++j)
                    ideal += c.gains[static_cast<size_t>(i)][static_cast<size_t>(j)] * amplitude *
                             std::sin(2 * M_PI * frequencies[j] * n / outRate);
                worst = std::max(worst, std::abs(y.getReadPointer(i)[n] - ideal));
            }
            // Checking only the largest deviation gives one message per channel instead of
            // thousands.
            EXPECT_LT(worst, 1e-5) << "output channel " << i;
        }
    }
}

TEST(AudioFormatConversion, MonoUpmixIsResampledOnceIntoBothChannels)
{
    AudioFormatConversion converter;
    ASSERT_TRUE(converter.setFormat(defaultFormat(1, 44100), defaultFormat(2, 48000)));
    Signal32 x(1, 4410);
    for (int i = 0; i < 4410; ++i)
        x.getWritePointer(0)[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * i / 44100.0));
    const Signal32 y = runWithTail(converter, x, 441);
    ASSERT_EQ(y.getNumChannels(), 2);
    // 4410 samples become 4800 at 48 kHz, so this range stays 100 samples clear of the abrupt
    // start and end.
    for (int i = 100; i < 4700; ++i)
    {
        // The two channels must agree bit for bit, while the comparison with the ideal sine leaves
        // room for the filter's error.
        ASSERT_EQ(y.getReadPointer(0)[i], y.getReadPointer(1)[i]);
        ASSERT_NEAR(y.getReadPointer(0)[i], 0.5 * std::sin(2 * M_PI * 440 * i / 48000.0), 2e-3) << i;
    }
}

TEST(AudioFormatConversion, FlushDropsWhatTheResamplerHolds)
{
    AudioFormatConversion converter;
    ASSERT_TRUE(converter.setFormat(defaultFormat(2, 48000), defaultFormat(2, 44100)));
    const Signal32 x = noise(2, 3000, 4u);
    // The first run starts from an untouched converter and serves as the reference for the run
    // after the flush.
    const Signal32 fresh = converter.process(x, false);
    // Other noise in an odd length leaves the resampler with foreign samples and a different
    // position. Without the flush these would leak into the next output.
    converter.process(noise(2, 777, 5u), false);
    converter.flush();
    const Signal32 again = converter.process(x, false);
    // The formats are not set again after the flush, so this also shows that flushing keeps them.
    ASSERT_EQ(again.getNumSamples(), fresh.getNumSamples());
    for (int i = 0; i < fresh.getNumSamples(); ++i)
        ASSERT_EQ(again.getReadPointer(1)[i], fresh.getReadPointer(1)[i]);
}
} // namespace audioFormatConversionTest
