/*
 * Checks a mixer that builds each output channel as a weighted sum of the inputs, where a level in
 * percent and an invert switch exist for each output and input pair. The tests set pairs through
 * setPair, agree a format with setFormat, push seeded noise through process and compare samples
 * with sums worked out by hand or by sox. Exact comparison is used where the arithmetic allows it
 * and a tolerance elsewhere. Parameter changes reach the mix at the next process call, with no new
 * setFormat, while format changes may come from another thread.
 */
#include "processors/utility/ChannelMixerProcessor.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace channelMixerProcessorTest
{
using velmor::audio::AudioFormat;
using velmor::audio::ChannelMixerProcessor;
using velmor::audio::Signal;
using velmor::audio::Signal32;

namespace
{
// The fixed seed makes a failure repeatable. With samples within 0.4, the heaviest mix in these
// tests, 1 + 0.5 + 0.125 of full level, peaks at 0.65, so sox has nothing to clip.
Signal32 noise(int channels, int length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.4f, 0.4f);
    Signal32 s(Signal<float>(channels, length, 0.0f));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = uniform(random);
    return s;
}

AudioFormat format(int channels)
{
    AudioFormat f;
    f.setSampleRate(48000.0);
    f.createDefaultChannelMapping(channels);
    return f;
}

// The order is output first, then input, and the level is in percent, so 50 means a factor of 0.5.
// Both values are written on each call, so passing false also clears an earlier invert.
void setPair(ChannelMixerProcessor& p, int output, int input, float percent, bool invert)
{
    p.setParameterValue(ChannelMixerProcessor::levelIndex(output, input), percent, nullptr, false);
    p.setParameterValue(ChannelMixerProcessor::invertIndex(output, input), invert ? 1.0f : 0.0f, nullptr, false);
}
} // namespace

TEST(ChannelMixerProcessor, ParameterNamesAndDefaultsFormTheIdentity)
{
    ChannelMixerProcessor p;
    // Ten outputs by ten inputs, each pair with a level and an invert: 10 * 10 * 2 = 200.
    ASSERT_EQ(p.getNumOfParameters(), 200);
    // The name puts the source first and counts from one, while the index functions take the
    // output first and count from zero: levelIndex(1, 0) is input 1 into output 2.
    EXPECT_EQ(p.getParameterDescription(ChannelMixerProcessor::levelIndex(1, 0)).name, "Ch1->Ch2Level");
    EXPECT_EQ(p.getParameterDescription(ChannelMixerProcessor::invertIndex(0, 1)).name, "Ch2->Ch1Invert");
    EXPECT_EQ(p.getParameterDescription(ChannelMixerProcessor::levelIndex(9, 9)).name, "Ch10->Ch10Level");
    for (int o = 0; o < 10; ++o)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(p.getParameterValue(ChannelMixerProcessor::levelIndex(o, i)), o == i ? 100.0f : 0.0f);
    ASSERT_TRUE(p.setFormat(format(2), format(2)));
    const auto input = noise(2, 512, 1);
    const auto output = p.process(input, false);
    // Exact equality, not a tolerance: the default matrix must leave each sample as it was.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(output.getReadPointer(c)[i], input.getReadPointer(c)[i]);
}

TEST(ChannelMixerProcessor, HalfOfTheRightIntoTheLeftAddsOrSubtractsIt)
{
    ChannelMixerProcessor p;
    ASSERT_TRUE(p.setFormat(format(2), format(2)));
    const auto input = noise(2, 256, 2);
    // The same processor runs both cases and only the pair (0, 1) changes, so the second pass also
    // shows that a changed invert is picked up between blocks.
    for (const bool invert : {false, true})
    {
        setPair(p, 0, 1, 50.0f, invert);
        const auto output = p.process(input, false);
        for (int i = 0; i < 256; ++i)
        {
            const float l = input.getReadPointer(0)[i], r = input.getReadPointer(1)[i];
            // The sum is allowed a few units of float rounding, but the right channel has only its
            // own 100 percent and must come back exact.
            ASSERT_FLOAT_EQ(output.getReadPointer(0)[i], invert ? l - 0.5f * r : l + 0.5f * r) << i;
            ASSERT_EQ(output.getReadPointer(1)[i], r) << i;
        }
    }
}

// More channels than the matrix has are refused with a message; blocks then pass unchanged.
TEST(ChannelMixerProcessor, FormatsBeyondTenChannelsAreRefusedWithAMessage)
{
    ChannelMixerProcessor p;
    // The three pairs exceed the limit at the input alone, at the output alone and at both ends.
    for (const auto& [inputs, outputs] : {std::pair{12, 2}, std::pair{2, 11}, std::pair{16, 16}})
    {
        SCOPED_TRACE(std::to_string(inputs) + " -> " + std::to_string(outputs));
        EXPECT_FALSE(p.setFormat(format(inputs), format(outputs)));
        EXPECT_FALSE(p.getFormatError().empty());
        const auto input = noise(inputs, 64, 3);
        // Declared outside the macro, which runs its statement in a block of its own; the result
        // is needed afterwards.
        Signal32 output;
        EXPECT_NO_THROW(output = p.process(input, false));
        // Compares the pointers, not the samples: the refused format hands back the input's own
        // storage.
        EXPECT_EQ(output.getReadPointer(0), input.getReadPointer(0));
    }
    // Ten is the largest count that is accepted. Using the same processor also shows that a good
    // format clears the message left by the refused ones.
    EXPECT_TRUE(p.setFormat(format(10), format(10)));
    EXPECT_TRUE(p.getFormatError().empty());
}

TEST(ChannelMixerProcessor, BypassReturnsTheInputAndStillTakesTheChanges)
{
    ChannelMixerProcessor p;
    ASSERT_TRUE(p.setFormat(format(2), format(2)));
    // With left into left at zero, output 0 has no source at all, so silence shows that the new
    // matrix is in use.
    setPair(p, 0, 0, 0.0f, false);
    const auto input = noise(2, 64, 4);
    EXPECT_EQ(p.process(input, true).getReadPointer(0), input.getReadPointer(0));
    // The bypassed block has already taken the change flags. If it dropped the values with them,
    // the next block would still mix with the old matrix and the left channel would not be silent.
    for (auto* parameter : p.getParameters())
        EXPECT_FALSE(parameter->fetchChanged());
    const auto output = p.process(input, false);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(output.getReadPointer(0)[i], 0.0f);
}

// The B settings are taken once the parameters exist: they hold the identity, not nothing.
TEST(ChannelMixerProcessor, TheAlternateSettingsHoldTheDefaultMatrix)
{
    ChannelMixerProcessor p;
    p.initializePresetHandling(&p);
    // Edited after initializePresetHandling, so the change belongs to the settings in use, and the
    // switch must show 0 and 0 for this pair instead of 50 and 1.
    setPair(p, 0, 1, 50.0f, true);
    p.switchToAlternateSettings();
    EXPECT_EQ(p.getParameterValue(ChannelMixerProcessor::levelIndex(0, 1)), 0.0f);
    EXPECT_EQ(p.getParameterValue(ChannelMixerProcessor::invertIndex(0, 1)), 0.0f);
    // The diagonal tells the identity apart from a set of plain zeros.
    EXPECT_EQ(p.getParameterValue(ChannelMixerProcessor::levelIndex(1, 1)), 100.0f);
}

// Format changes on another thread while blocks are mixed: every block is mixed whole by the
// matrix of one format, stereo (left plus half the right, right) or mono (left alone).
TEST(ChannelMixerProcessor, FormatChangesDuringProcessingNeverTearTheMatrix)
{
    ChannelMixerProcessor p;
    // Set once before the thread starts, so the format is the only thing that changes during the
    // loop.
    setPair(p, 0, 1, 50.0f, false);
    ASSERT_TRUE(p.setFormat(format(2), format(2)));
    std::atomic<bool> stop{false};
    std::thread changer(
        [&]
        {
            // Even passes ask for mono and odd ones for stereo, so the format flips on each pass
            // until stop is set.
            for (int k = 0; !stop; ++k)
                p.setFormat(format(k % 2 ? 2 : 1), format(k % 2 ? 2 : 1));
        });
    const auto input = noise(2, 128, 5);
    int torn = 0;
    // Ends at the first bad block. The loop only counts and uses no ASSERT, because returning
    // early would destroy a thread that has not been joined, which terminates the program.
    for (int block = 0; block < 20000 && torn == 0; ++block)
    {
        const auto output = p.process(input, false);
        // The input always has two channels, so the output's channel count tells which format
        // mixed this block, and all 128 samples are held to that one.
        const bool stereo = output.getNumChannels() == 2;
        for (int i = 0; i < 128; ++i)
        {
            const float l = input.getReadPointer(0)[i], r = input.getReadPointer(1)[i];
            // Exact comparison works because halving a float of this size loses nothing, which
            // leaves a single rounded addition on both sides.
            if (output.getReadPointer(0)[i] != (stereo ? l + 0.5f * r : l) ||
                (stereo && output.getReadPointer(1)[i] != r))
                ++torn;
        }
    }
    // The thread uses p and stop by reference, so it must be joined before either goes out of
    // scope.
    stop = true;
    changer.join();
    EXPECT_EQ(torn, 0);
}

// The same matrix through sox's remix effect gives the same samples, within float rounding.
TEST(ChannelMixerProcessor, MatchesSoxRemixOnTheSameMatrix)
{
    if (!zelvane::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    const int channels = 3, length = 4800;
    ChannelMixerProcessor p;
    ASSERT_TRUE(p.setFormat(format(channels), format(channels)));
    // Rows of the matrix as factors: output 0 is 1, -0.5, 0.125; output 1 is -0.333, 0.75, 0;
    // output 2 is 1, 0, 0. Pairs not set here keep their defaults, such as the 100 percent of
    // input 0 into output 0.
    setPair(p, 0, 1, 50.0f, true);
    setPair(p, 0, 2, 12.5f, false);
    setPair(p, 1, 1, 75.0f, false);
    setPair(p, 1, 0, 33.3f, true);
    setPair(p, 2, 2, 0.0f, false);
    setPair(p, 2, 0, 100.0f, false);
    // Spaces separate the outputs and commas the inputs summed into one. Channels count from one
    // and the number after v is the factor, so 2v-0.5 is input 1 at 50 percent, inverted. This
    // string must be kept in step with the setPair calls above.
    const std::string remix = "1v1,2v-0.5,3v0.125 1v-0.333,2v0.75 1v1";
    const auto input = noise(channels, length, 6);
    const auto output = p.process(input, false);

    zelvane::test::ScratchFolder folder;
    {
        // Raw files are interleaved, hence the sample loop outside the channel loop. The inner
        // scope closes the stream, so the data is on disk before sox opens it.
        std::ofstream raw(folder.child("in.f32"), std::ios::binary);
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < channels; ++c)
                raw.write(reinterpret_cast<const char*>(input.getReadPointer(c) + i), sizeof(float));
    }
    // The files have no header, so type, rate and channel count are spelled out. -D turns dither
    // off, which would add noise, and -m applies the factors as written.
    const std::string command = "sox -D -t f32 -r 48000 -c 3 '" + folder.child("in.f32") + "' -t f32 '" +
                                folder.child("out.f32") + "' remix -m " + remix;
    ASSERT_EQ(zelvane::test::runCommand(command), 0) << command;
    std::ifstream raw(folder.child("out.f32"), std::ios::binary);
    float sample = 0.0f;
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
        {
            // A file that is too short fails here instead of comparing the previous sample again.
            ASSERT_TRUE(raw.read(reinterpret_cast<char*>(&sample), sizeof(float)));
            ASSERT_NEAR(output.getReadPointer(c)[i], sample, 1e-6f) << "channel " << c << " sample " << i;
        }
}
} // namespace channelMixerProcessorTest
