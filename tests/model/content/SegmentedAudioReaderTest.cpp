/*
 * Tests of the reader that a SegmentedAudio hands out: what it delivers before, inside and after
 * the audio, how it treats pausing, channel selections and unsuitable blocks, and what it sees of
 * later edits. The content is built from ramp sources, so a sample's value tells which source
 * position and channel it was read from. Many blocks are filled with 9 beforehand, which tells
 * silence that was written from samples that were left alone.
 */
#include "model/content/SegmentedAudio.h"
#include "tests/model/content/ContentTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace velmor::audio;
using velmor::ChannelSelection;
using zelvane::test::makeFormat;
using zelvane::test::RampSource;
using Range = velmor::types::Range<long long>;

/** Stereo content of one ramp source, 200 samples. */
struct StereoContent
{
    StereoContent()
    {
        // The format comes first so that each insert below reaches one channel only. The segments
        // use 200 of the source's 1000 samples, so a read that overruns a segment shows up as ramp
        // values instead of silence.
        content.setFormat(makeFormat(2));
        for (int c = 0; c < 2; ++c)
            content.insertSegment(content.getSingleChannelSelection(c), 0, AudioSegment(Range(0, 200), c, source),
                                  false);
    }
    std::shared_ptr<RampSource> source = std::make_shared<RampSource>(1000, makeFormat(2));
    SegmentedAudio content;
};

float at(const Signal32& block, int channel, int index)
{
    return block.getReadPointer(channel)[index];
}

TEST(SegmentedAudioReaderTest, NegativePositionReadsSilenceFirst)
{
    StereoContent stereo;
    auto reader = stereo.content.createAudioReader(0);
    EXPECT_TRUE(reader->canSeek());
    // Position -30 puts timeline 0 at index 30 of the block, and 100 samples later the reader
    // stands at 70.
    reader->setPosition(-30);
    Signal32 block(2, 100, 9.0f);
    EXPECT_EQ(reader->read(block), 100);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(at(block, 0, i), 0.0f);
    for (int i = 30; i < 100; ++i)
    {
        EXPECT_EQ(at(block, 0, i), static_cast<float>(i - 30));
        EXPECT_EQ(at(block, 1, i), static_cast<float>(i - 30) + 0.25f);
    }
    EXPECT_EQ(reader->getPosition(), 70);
}

TEST(SegmentedAudioReaderTest, ReadPastTheEndIsCompletedWithSilence)
{
    StereoContent stereo;
    auto reader = stereo.content.createAudioReader(0);
    // Samples 190 to 199 are left, so indices 0 to 9 carry audio and the other 40 are silence, yet
    // the read counts as a full 50.
    reader->setPosition(190);
    Signal32 block(2, 50, 9.0f);
    EXPECT_EQ(reader->read(block), 50);
    EXPECT_EQ(at(block, 1, 9), 199.25f);
    for (int i = 10; i < 50; ++i)
        EXPECT_EQ(at(block, 0, i), 0.0f);
}

TEST(SegmentedAudioReaderTest, WrongChannelCountGivesSilenceAndZero)
{
    StereoContent stereo;
    auto reader = stereo.content.createAudioReader(0);
    // One channel against stereo content: the result is 0, but the block is still cleared.
    Signal32 block(1, 20, 9.0f);
    EXPECT_EQ(reader->read(block), 0);
    EXPECT_EQ(at(block, 0, 5), 0.0f);
}

TEST(SegmentedAudioReaderTest, PausedReaderDeliversSilenceAndStays)
{
    StereoContent stereo;
    auto reader = stereo.content.createAudioReader(0);
    reader->setPosition(10);
    // Unpaused, index 3 would read 13. The paused read reports a full block but does not advance.
    reader->setPaused(true);
    Signal32 block(2, 20, 9.0f);
    EXPECT_EQ(reader->read(block), 20);
    EXPECT_EQ(at(block, 0, 3), 0.0f);
    EXPECT_EQ(reader->getPosition(), 10);
}

TEST(SegmentedAudioReaderTest, ChannelSelectionSilencesClearedChannels)
{
    struct Case
    {
        ChannelSelection selection;
        bool leftPlays;
        bool rightPlays;
    };
    // Channels beyond the end of a selection count as selected, so {true} and {} both play the
    // right channel; only an explicit false silences one.
    const Case cases[] = {
        {{false, true}, false, true}, {{true}, true, true}, {{}, true, true}, {{true, false}, true, false}};
    for (const auto& c : cases)
    {
        StereoContent stereo;
        auto reader = std::static_pointer_cast<SegmentedAudio::AudioReader>(stereo.content.createAudioReader(0));
        reader->setChannelSelection(c.selection);
        // At position 0 the left channel's first sample would be 0 and look like silence; at 5 it
        // is distinct.
        reader->setPosition(5);
        Signal32 block(2, 10);
        reader->read(block);
        EXPECT_EQ(at(block, 0, 0), c.leftPlays ? 5.0f : 0.0f);
        EXPECT_EQ(at(block, 1, 0), c.rightPlays ? 5.25f : 0.0f);
    }
}

TEST(SegmentedAudioReaderTest, MonoSourceInBothChannelsIsReadSeparately)
{
    SegmentedAudio content;
    content.setFormat(makeFormat(2));
    auto mono = std::make_shared<RampSource>(1000, makeFormat(2));
    // The empty selection puts source channel 0 into both channels. A reader that took source
    // channel 1 for the right side would deliver i + 0.25 there.
    content.insertSegment({}, 0, AudioSegment(Range(0, 100), 0, mono), false);
    auto reader = content.createAudioReader(0);
    Signal32 block(2, 100);
    reader->read(block);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(at(block, 0, i), static_cast<float>(i));
        EXPECT_EQ(at(block, 1, i), static_cast<float>(i));
    }
}

TEST(SegmentedAudioReaderTest, LengthFollowsEditsButFormatDoesNot)
{
    StereoContent stereo;
    auto reader = stereo.content.createAudioReader(0);
    // The reader already exists, so the new length of 150 shows that it follows the content, while
    // its format stays the one it was created with.
    stereo.content.deleteTimeRange({}, Range(0, 50), false);
    EXPECT_EQ(reader->getNumOfSourceSamples(), 150);
    stereo.content.setFormat(makeFormat(1));
    EXPECT_EQ(reader->getFormat(), makeFormat(2));
}

TEST(SegmentedAudioReaderTest, ReadsAcrossManySegmentsAndSources)
{
    // Three sources laid out out of order, read in odd block sizes.
    SegmentedAudio content;
    content.setFormat(makeFormat(2));
    std::vector<float> expected;
    long long position = 0;
    for (int i = 0; i < 30; ++i)
    {
        // Segment i covers 13 + 7i source samples from 97i on; for i = 2 that is 194 to 221. The
        // first block of 37 already touches three segments, of 13, 20 and 27 samples.
        auto source = std::make_shared<RampSource>(100000, makeFormat(2));
        const long long start = 97 * i;
        const long long length = 13 + 7 * i;
        for (int c = 0; c < 2; ++c)
            content.insertSegment(content.getSingleChannelSelection(c), position,
                                  AudioSegment(Range(start, start + length), c, source), false);
        for (long long k = 0; k < length; ++k)
            expected.push_back(static_cast<float>(start + k));
        position += length;
    }
    auto reader = content.createAudioReader(0);
    Signal32 block(2, 37);
    for (size_t done = 0; done < expected.size(); done += 37)
    {
        // The total is 3435 samples, so the 93rd and last block holds only 31 of them, but it is
        // still returned as a full 37.
        ASSERT_EQ(reader->read(block), 37);
        for (int i = 0; i < 37 && done + i < expected.size(); ++i)
        {
            ASSERT_EQ(at(block, 0, i), expected[done + i]);
            ASSERT_EQ(at(block, 1, i), expected[done + i] + 0.25f);
        }
    }
}
} // namespace
