/*
 * Checks the matrix that maps input speakers to output speakers, and how blocks are mixed with it.
 * Setting two formats of equal rate builds the gains, which one test reads back and compares with
 * a table. The other test processes a small block by hand-checked numbers and then walks through
 * the cases in which the input comes back unmixed.
 */
#include "dsp/signal/ChannelFormatConversion.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace channelFormatConversionTest
{
using velmor::audio::AudioFormat;
using velmor::audio::ChannelFormatConversion;
using velmor::audio::Signal32;
using velmor::audio::SpeakerId;

namespace
{
// The shared default rate matters: formats of different rates are refused and would yield no
// matrix to compare.
AudioFormat layout(std::vector<SpeakerId> speakers, double rate = 48000)
{
    AudioFormat f;
    f.setSampleRate(rate);
    f.setSpeakers(std::move(speakers));
    return f;
}

AudioFormat defaultLayout(int channels, double rate = 48000)
{
    return zelvane::test::defaultFormat(channels, rate);
}

struct MatrixCase
{
    std::string name;
    AudioFormat input;
    AudioFormat output;
    std::vector<std::vector<float>> gains; // row per output speaker
};
} // namespace

TEST(ChannelFormatConversion, GainsFollowTheSpeakerPositions)
{
    using S = SpeakerId;
    // Inputs that feed the same output share it equally, so each row that is not silent sums to 1.
    // In 5.1 to stereo four inputs reach the left output at 0.25 each; in quad to stereo two do at
    // 0.5. Going from stereo to 5.1, the center takes half of each side, and the last three
    // outputs stay silent.
    const std::vector<MatrixCase> cases = {
        {"stereo to mono", defaultLayout(2), defaultLayout(1), {{0.5f, 0.5f}}},
        {"mono to stereo", defaultLayout(1), defaultLayout(2), {{1}, {1}}},
        {"stereo to 5.1", defaultLayout(2), defaultLayout(6), {{1, 0}, {0, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}, {0, 0}}},
        {"5.1 to stereo",
         defaultLayout(6),
         defaultLayout(2),
         {{0.25f, 0, 0.25f, 0.25f, 0.25f, 0}, {0, 0.25f, 0.25f, 0.25f, 0, 0.25f}}},
        {"quad to stereo", defaultLayout(4), defaultLayout(2), {{0.5f, 0, 0.5f, 0}, {0, 0.5f, 0, 0.5f}}},
        {"swapped stereo", layout({S::left, S::right}), layout({S::right, S::left}), {{0, 1}, {1, 0}}},
        {"nothing in", layout({}), defaultLayout(2), {{}, {}}},
    };
    for (const auto& c : cases)
    {
        ChannelFormatConversion converter;
        ASSERT_TRUE(converter.setFormat(c.input, c.output)) << c.name;
        // The matrix is held as a signal: channels are the output rows and samples are the input
        // columns.
        const Signal32 m = converter.getGainMatrix();
        ASSERT_EQ(m.getNumChannels(), static_cast<int>(c.gains.size())) << c.name;
        for (size_t i = 0; i < c.gains.size(); ++i)
        {
            // The size is checked before the gains are read. With no input speakers there are
            // still two rows, each of zero columns.
            ASSERT_EQ(m.getNumSamples(), static_cast<int>(c.gains[i].size())) << c.name;
            for (size_t j = 0; j < c.gains[i].size(); ++j)
                EXPECT_FLOAT_EQ(m.getReadPointer(static_cast<int>(i))[j], c.gains[i][j])
                    << c.name << " row " << i << " column " << j;
        }
    }
}

TEST(ChannelFormatConversion, MixesBypassesAndRefusesDifferentRates)
{
    ChannelFormatConversion converter;
    EXPECT_EQ(converter.getName(), "Channel format converter");
    ASSERT_TRUE(converter.setFormat(defaultLayout(2), defaultLayout(1)));
    Signal32 x(2, 3);
    // Half of each channel gives (1 + 3) / 2 = 2, (2 + 0) / 2 = 1 and (3 - 1) / 2 = 1.
    const float left[] = {1, 2, 3}, right[] = {3, 0, -1};
    std::copy(left, left + 3, x.getWritePointer(0));
    std::copy(right, right + 3, x.getWritePointer(1));
    const Signal32 y = converter.process(x, false);
    ASSERT_EQ(y.getNumChannels(), 1);
    ASSERT_EQ(y.getNumSamples(), 3);
    EXPECT_FLOAT_EQ(y.getReadPointer(0)[0], 2.0f);
    EXPECT_FLOAT_EQ(y.getReadPointer(0)[1], 1.0f);
    EXPECT_FLOAT_EQ(y.getReadPointer(0)[2], 1.0f);

    // Bypass hands back the input itself, so the result has two channels although the output
    // format is mono. Callers cannot rely on the output layout in that case.
    const Signal32 bypassed = converter.process(x, true);
    EXPECT_TRUE(bypassed.sharesStorageWith(x));
    EXPECT_EQ(bypassed.getNumChannels(), 2);
    const Signal32 empty(2, 0);
    // An empty block also keeps its two input channels instead of being reduced to one.
    EXPECT_EQ(converter.process(empty, false).getNumChannels(), 2);

    // Unchanged formats: nothing rebuilt, still true.
    EXPECT_TRUE(converter.setFormat(defaultLayout(2), defaultLayout(1)));
    // Different rates: stored, no matrix, and the block passes through unmixed.
    EXPECT_FALSE(converter.setFormat(defaultLayout(2, 44100), defaultLayout(1, 48000)));
    // The refused call still replaced the earlier 48 kHz input format, so a false result does not
    // mean that the old setting remains.
    EXPECT_EQ(converter.getInputFormat().getSampleRate(), 44100);
    EXPECT_TRUE(converter.process(x, false).sharesStorageWith(x));
}
} // namespace channelFormatConversionTest
