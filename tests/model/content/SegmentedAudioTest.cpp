/*
 * Tests of how SegmentedAudio edits its per-channel segment lists: inserting, deleting,
 * extracting, and the anchors, properties, snapshots and undo that go with these edits. Content is
 * built from segments that point into ramp sources, so an edit shows as changed source ranges, and
 * no audio has to be read. The expected lists are compared through a helper that reduces a channel
 * to source ranges and source channels. An empty selection stands for all channels throughout.
 */
#include "model/content/SegmentedAudio.h"
#include "model/content/EmptyAudioSource.h"
#include "tests/model/content/ContentTestSupport.h"

#include <gtest/gtest.h>

namespace segmentedAudioTest
{
namespace
{
using namespace velmor::audio;
using velmor::Anchor;
using velmor::AnchorType;
using velmor::ChannelSelection;
using zelvane::test::makeFormat;
using zelvane::test::RampSource;
using Range = velmor::types::Range<long long>;

/** (source start, source end, source channel) of every segment of a channel. */
std::vector<std::tuple<long long, long long, int>> layout(const SegmentedAudio& content, int channel)
{
    // The source object is not part of the result, so two sources with equal ranges look alike;
    // tests that care compare m_source as well.
    std::vector<std::tuple<long long, long long, int>> result;
    for (const auto& segment : content.getSegmentList(channel))
        result.emplace_back(segment.m_sourceRange.start, segment.m_sourceRange.end, segment.m_sourceChannel);
    return result;
}

AudioSegment segmentOf(const std::shared_ptr<RampSource>& source, long long start, long long end, int channel = 0)
{
    return AudioSegment(Range(start, end), channel, source);
}

TEST(SegmentedAudioTest, InsertSplitsTheSegmentAtThePosition)
{
    SegmentedAudio content;
    auto a = std::make_shared<RampSource>(1000, makeFormat(1));
    auto b = std::make_shared<RampSource>(1000, makeFormat(1));
    content.insertSegment({}, 0, segmentOf(a, 0, 200), false);
    // Position 50 lies inside the first segment, which is cut into 0..50 and 50..200 around the
    // 100 new samples.
    content.insertSegment({}, 50, segmentOf(b, 500, 600), false);
    const std::vector<std::tuple<long long, long long, int>> expected{{0, 50, 0}, {500, 600, 0}, {50, 200, 0}};
    EXPECT_EQ(layout(content, 0), expected);
    // The tail must still point at the first source, which the ranges alone do not prove.
    EXPECT_EQ(content.getSegmentList(0)[2].m_source, a);
    EXPECT_EQ(content.getLength(), 300);
}

TEST(SegmentedAudioTest, InsertBeyondTheEndAppendsWithoutSilence)
{
    SegmentedAudio content;
    auto a = std::make_shared<RampSource>(1000, makeFormat(1));
    content.insertSegment({}, 0, segmentOf(a, 0, 100), false);
    // Position 500 is past the end at 100. The segment lands directly at 100 with no gap, giving
    // 110 samples and not 510.
    content.insertSegment({}, 500, segmentOf(a, 0, 10), false);
    EXPECT_EQ(content.getSegmentList(0).size(), 2u);
    EXPECT_EQ(content.getLength(), 110);
}

TEST(SegmentedAudioTest, FirstInsertAdoptsTheFormatAndAMismatchIsAnError)
{
    SegmentedAudio content;
    auto stereo = std::make_shared<RampSource>(1000, makeFormat(2, 44100));
    // No format was set, so the content takes over the one of the segment's source, with both its
    // channels.
    content.insertSegment({}, 0, segmentOf(stereo, 0, 100), false);
    EXPECT_EQ(content.getAudioFormat(), makeFormat(2, 44100));

    auto otherRate = std::make_shared<RampSource>(1000, makeFormat(2, 48000));
    auto otherLayout = std::make_shared<RampSource>(1000, makeFormat(1, 44100));
    // One source differs only in rate, the other only in channel count; either is enough to be
    // refused. The length and segment count show that the check comes before any change to the
    // lists.
    for (const auto& source : {otherRate, otherLayout})
    {
        EXPECT_THROW(content.insertSegment({}, 0, segmentOf(source, 0, 100), true), std::invalid_argument);
        EXPECT_EQ(content.getLength(), 100);
        EXPECT_EQ(content.getSegmentList(0).size(), 1u);
    }
    // A segment without a source is refused with the same exception.
    EXPECT_THROW(content.insertSegment({}, 0, AudioSegment(), false), std::invalid_argument);
}

TEST(SegmentedAudioTest, ShortSelectionReachesTheChannelsBeyondIt)
{
    SegmentedAudio content;
    content.setFormat(makeFormat(2));
    auto source = std::make_shared<RampSource>(1000, makeFormat(2));
    // The selection names channel 0 only, but channels past its end count as selected, so channel
    // 1 receives the segment too. Leaving a channel out takes an explicit false, as in the next
    // insert.
    content.insertSegment(ChannelSelection{true}, 0, segmentOf(source, 0, 100), false);
    EXPECT_EQ(content.getSegmentList(0).size(), 1u);
    EXPECT_EQ(content.getSegmentList(1).size(), 1u);
    content.insertSegment(ChannelSelection{false, true}, 0, segmentOf(source, 0, 10, 1), false);
    EXPECT_EQ(content.getSegmentList(0).size(), 1u);
    EXPECT_EQ(content.getSegmentList(1).size(), 3u); // an empty head, the insert, the old segment
}

TEST(SegmentedAudioTest, SingleChannelSelection)
{
    SegmentedAudio empty;
    // Without a format there are no channels to switch off, and the result selects everything. Set
    // the format before relying on a single-channel selection.
    EXPECT_EQ(empty.getSingleChannelSelection(1), (ChannelSelection{true, true}));
    SegmentedAudio stereo;
    stereo.setFormat(makeFormat(2));
    EXPECT_EQ(stereo.getSingleChannelSelection(1), (ChannelSelection{false, true}));
}

TEST(SegmentedAudioTest, DeleteJoinsHeadAndTail)
{
    SegmentedAudio content;
    auto a = std::make_shared<RampSource>(1000, makeFormat(1));
    content.insertSegment({}, 0, segmentOf(a, 0, 100), false);
    // Cutting 10..20 out of one segment leaves two that point into the same source, 0..10 and
    // 20..100. The source itself is not changed.
    content.deleteTimeRange({}, Range(10, 20), false);
    const std::vector<std::tuple<long long, long long, int>> expected{{0, 10, 0}, {20, 100, 0}};
    EXPECT_EQ(layout(content, 0), expected);
    EXPECT_EQ(content.getLength(), 90);
}

TEST(SegmentedAudioTest, DeletePadsAShortChannelWithSilence)
{
    SegmentedAudio content;
    content.setFormat(makeFormat(2));
    auto a = std::make_shared<RampSource>(1000, makeFormat(2));
    // Channel 0 ends at 40 and channel 1 at 100, so the deleted range 50..60 lies wholly behind
    // the audio of channel 0.
    content.insertSegment(content.getSingleChannelSelection(0), 0, segmentOf(a, 0, 40), false);
    content.insertSegment(content.getSingleChannelSelection(1), 0, segmentOf(a, 0, 100, 1), false);
    content.deleteTimeRange({}, Range(50, 60), false);
    EXPECT_EQ(content.getLength(), 90);
    long long channel0 = 0;
    for (const auto& segment : content.getSegmentList(0))
        channel0 += segment.getLength();
    // Both channels end at 90: channel 0 has its 40 samples of audio followed by 50 of silence.
    // Without the padding it would still be 40 long, and the cut would have had nothing to remove
    // there.
    EXPECT_EQ(channel0, 90);
    EXPECT_NE(std::dynamic_pointer_cast<EmptyAudioSource>(content.getSegmentList(0).back().m_source), nullptr);
}

TEST(SegmentedAudioTest, ExtractFillsOutsideTheAudioWithSilence)
{
    SegmentedAudio content;
    auto a = std::make_shared<RampSource>(1000, makeFormat(1));
    content.insertSegment({}, 0, segmentOf(a, 0, 100), false);

    SegmentList before;
    // The range starts 5 samples before the audio, so a silent segment of 5 precedes source 0..10.
    // The silent source is made exactly as long as the gap.
    content.extractSegmentList(0, before, Range(-5, 10));
    ASSERT_EQ(before.size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<EmptyAudioSource>(before[0].m_source), nullptr);
    EXPECT_EQ(before[0].getLength(), 5);
    EXPECT_EQ(before[0].m_source->getLength(), 5);
    EXPECT_EQ(before[1].m_sourceRange, Range(0, 10));

    SegmentList after;
    // Only 90..100 holds audio; the remaining 20 samples up to 120 become silence.
    content.extractSegmentList(0, after, Range(90, 120));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].m_sourceRange, Range(90, 100));
    EXPECT_EQ(after[1].getLength(), 20);
    EXPECT_EQ(after[1].m_source->getLength(), 20);
}

TEST(SegmentedAudioTest, DeleteMovesAndDropsAnchors)
{
    SegmentedAudio content;
    auto a = std::make_shared<RampSource>(1000, makeFormat(1));
    content.insertSegment({}, 0, segmentOf(a, 0, 100), false);
    // Covers 15..25, so its first half falls into the cut 10..20. What survives is 20..25, which
    // moves to 10 with length 5.
    auto spanning = std::make_shared<Anchor>(AnchorType::regionMarker, 15, 10);
    content.appendAnchor(spanning);
    // Covers 12..18, wholly inside the cut, and is dropped.
    content.appendAnchor(std::make_shared<Anchor>(AnchorType::regionMarker, 12, 6));
    // Lies behind the cut and moves forward by its 10 samples, from 30 to 20.
    content.appendAnchor(std::make_shared<Anchor>(AnchorType::label, 30));
    content.deleteTimeRange({}, Range(10, 20), true);
    const auto anchors = content.getAnchorList();
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0]->m_position, 10);
    EXPECT_EQ(anchors[0]->m_length, 5);
    EXPECT_EQ(anchors[1]->m_position, 20);
    // The content puts a new anchor in its list, so whoever still holds the old one keeps seeing
    // the old position.
    EXPECT_EQ(spanning->m_position, 15); // replaced, not changed
}

TEST(SegmentedAudioTest, DeleteOnSomeChannelsLeavesAnchors)
{
    SegmentedAudio content;
    content.setFormat(makeFormat(2));
    auto a = std::make_shared<RampSource>(1000, makeFormat(2));
    content.insertSegment({}, 0, segmentOf(a, 0, 100), false);
    content.appendAnchor(std::make_shared<Anchor>(AnchorType::label, 30));
    // Anchors belong to the whole content, not to a channel. Channel 1 keeps its timing here, so
    // the label stays at 30 although anchors were asked to follow.
    content.deleteTimeRange(ChannelSelection{true, false}, Range(10, 20), true);
    EXPECT_EQ(content.getAnchorList()[0]->m_position, 30);
}

TEST(SegmentedAudioTest, ExtractTimeRangeAndChannels)
{
    SegmentedAudio content;
    content.setFormat(makeFormat(2));
    auto a = std::make_shared<RampSource>(1000, makeFormat(2));
    content.insertSegment(content.getSingleChannelSelection(0), 0, segmentOf(a, 0, 100, 0), false);
    content.insertSegment(content.getSingleChannelSelection(1), 0, segmentOf(a, 0, 100, 1), false);
    content.appendAnchor(std::make_shared<Anchor>(AnchorType::label, 50));
    content.setProperty(4096, std::string("title"), false);

    // The range runs 40 samples past the end, and the piece is still 100 long. The anchor is
    // counted from the start of the piece, 50 - 40 = 10, and properties are not carried over.
    const auto piece = content.extractTimeRange(Range(40, 140));
    EXPECT_EQ(piece.getLength(), 100);
    EXPECT_EQ(piece.getNumOfChannels(), 2);
    EXPECT_EQ(piece.getAnchorList().at(0)->m_position, 10);
    EXPECT_FALSE(piece.hasProperty(4096));

    const auto right = content.extractChannels(ChannelSelection{false, true});
    EXPECT_EQ(right.getAudioFormat(), makeFormat(1));
    ASSERT_EQ(right.getNumOfChannels(), 1);
    // The extracted content is mono, but its segment still reads channel 1 of the stereo source:
    // the channel index in the content and m_sourceChannel are independent.
    EXPECT_EQ(right.getSegmentList(0).at(0).m_sourceChannel, 1);
    EXPECT_EQ(right.getAnchorList().size(), 1u);
}

TEST(SegmentedAudioTest, SnapshotsRestoreContentAndRejectOtherTypes)
{
    SegmentedAudio content;
    auto a = std::make_shared<RampSource>(1000, makeFormat(1));
    content.insertSegment({}, 0, segmentOf(a, 0, 100), false);
    content.appendAnchor(std::make_shared<Anchor>(AnchorType::label, 5));
    content.setProperty(4096, std::string("title"), false);
    // Taken before the cut and the second property, so restoring has to undo both.
    const auto snapshot = content.getContentAsVariant();

    content.deleteTimeRange({}, Range(0, 50), true);
    content.setProperty(4097, std::string("artist"), false);
    content.setContentFromVariant(snapshot);
    EXPECT_EQ(content.getLength(), 100);
    EXPECT_EQ(content.getAnchorList().size(), 1u);
    EXPECT_EQ(content.getProperty<std::string>(4096, ""), "title");
    // Exactly the snapshot's properties: one set after it was taken is gone.
    EXPECT_FALSE(content.hasProperty(4097));
    EXPECT_EQ(content.getPropertyIds(), std::vector<int>{4096});

    // Caught by hand because the message is checked too, not just the type.
    try
    {
        content.setContentFromVariant(velmor::Variant(42));
        FAIL();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Variant::get: Invalid type exception.");
    }
    EXPECT_THROW(content.setContentFromVariant(velmor::Variant()), std::runtime_error);
    // Both rejected values leave the restored content as it was.
    EXPECT_EQ(content.getLength(), 100);
}

TEST(SegmentedAudioTest, UndoThroughTheChangeManager)
{
    SegmentedAudio content;
    auto a = std::make_shared<RampSource>(1000, makeFormat(1));
    content.insertSegment({}, 0, segmentOf(a, 0, 100), false);
    // Edits between initChange() and endChange() form the step that undo() and redo() move over;
    // here the cut takes the length from 100 to 60 and back.
    content.initChange(true, "Cut");
    content.deleteTimeRange({}, Range(0, 40), true);
    content.endChange();
    EXPECT_EQ(content.getLength(), 60);
    content.undo(1);
    EXPECT_EQ(content.getLength(), 100);
    content.redo(1);
    EXPECT_EQ(content.getLength(), 60);
}

TEST(SegmentedAudioTest, SeparateReadingIsNeededUnlessChannelsMatch)
{
    auto a = std::make_shared<RampSource>(1000, makeFormat(2));
    // One read of the source can serve two channels when each takes its own source channel over
    // the same ranges, as left and right do. The other lists break this in one way each: mono
    // wants source channel 0 on channel 1, shifted starts one sample later, and the empty list has
    // no matching segments.
    SegmentList left{segmentOf(a, 0, 100, 0)};
    SegmentList right{segmentOf(a, 0, 100, 1)};
    SegmentList mono{segmentOf(a, 0, 100, 0)};
    SegmentList shifted{segmentOf(a, 1, 101, 1)};
    EXPECT_FALSE(SegmentedAudio::needsSeparateChannelProcessing(1, right, 0, left));
    EXPECT_TRUE(SegmentedAudio::needsSeparateChannelProcessing(1, mono, 0, left));
    EXPECT_TRUE(SegmentedAudio::needsSeparateChannelProcessing(1, shifted, 0, left));
    EXPECT_TRUE(SegmentedAudio::needsSeparateChannelProcessing(1, {}, 0, left));
}
} // namespace

TEST(SegmentedAudioTest, SplitsKeepTheSourceOffsetOfSegmentsThatStartAnywhere)
{
    // Source ranges that start away from 0, at timeline positions away from 0: a split must
    // cut the source at the segment's own start plus the distance into it.
    SegmentedAudio content;
    auto a = std::make_shared<RampSource>(1000, makeFormat(1));
    auto b = std::make_shared<RampSource>(1000, makeFormat(1));
    content.insertSegment({}, 0, segmentOf(a, 300, 400), false);
    content.insertSegment({}, 100, segmentOf(a, 700, 900), false);
    // Position 150 is 50 samples into the segment that starts at timeline 100, so the cut falls at
    // source 700 + 50 = 750.
    content.insertSegment({}, 150, segmentOf(b, 10, 20), false);
    // The cut falls at source 300 + 30 = 330. Everything behind it moves by 5 samples on the
    // timeline while its source ranges stay the same.
    content.insertSegment({}, 30, segmentOf(b, 40, 45), false);
    const std::vector<std::tuple<long long, long long, int>> inserted{{300, 330, 0}, {40, 45, 0}, {330, 400, 0},
                                                                      {700, 750, 0}, {10, 20, 0}, {750, 900, 0}};
    EXPECT_EQ(layout(content, 0), inserted);
    EXPECT_EQ(content.getLength(), 315);

    // Timeline 200..210 lies 35 samples into the segment that starts at source 750 (timeline 165).
    content.deleteTimeRange({}, Range(200, 210), false);
    const std::vector<std::tuple<long long, long long, int>> deleted{
        {300, 330, 0}, {40, 45, 0}, {330, 400, 0}, {700, 750, 0}, {10, 20, 0}, {750, 785, 0}, {795, 900, 0}};
    EXPECT_EQ(layout(content, 0), deleted);
    EXPECT_EQ(content.getLength(), 305);
}
} // namespace segmentedAudioTest
