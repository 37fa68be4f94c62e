/*
 * Drives the editing commands of an audio clip (cut, copy, paste, adding and editing anchors) and
 * checks samples, segments, anchors, undo names and listener events. Content moves from one clip
 * to another through a Clipboard, whose variant holds an AudioClip of its own. Commands at one
 * sample rate are expected to be finished when the call returns, while resampling pastes and cuts
 * with a frequency range run as tasks, so those tests wait on a RecordingListener before they look
 * at the result. Undo is judged by comparing whole states, not just lengths.
 */
#include "model/clip/AudioClip.h"

#include "core/localization/Translator.h"
#include "model/clip/AudioClipCommandInfo.h"
#include "model/clip/Clipboard.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <future>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zelvane::test;
using velmor::Anchor;
using velmor::AnchorType;
using velmor::Clipboard;
using velmor::Selection;

namespace
{
class AudioClipCommandsTest : public ::testing::Test
{
protected:
    // Belongs to the fixture, so it outlasts the clips that are local to a test body.
    TemporaryFolderScope m_folder;
};

// Compares exactly, without a tolerance, so that a single resynthesised sample shows. The channel
// count comes from a; b needs at least as many channels, and both signals must hold length samples
// from their start, since nothing is checked against their sizes.
bool sameSamples(const Signal32& a, int aStart, const Signal32& b, int bStart, int length)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
            if (a.getReadPointer(c)[aStart + i] != b.getReadPointer(c)[bStart + i])
                return false;
    return true;
}

// The reference points into the clipboard, so it is good only until the content is replaced. The
// clipboard must already hold an AudioClip.
const AudioClip& clipboardClip(const Clipboard& clipboard)
{
    return clipboard.m_content.getReference<AudioClip>();
}

} // namespace

TEST_F(AudioClipCommandsTest, CutRemovesTheRangeDeclicksAndRecordsOneStep)
{
    auto clip = makeClip(1, 44100.0, 10000, rampValue);
    const Signal32 original = readClip(*clip, 0, 10000, 1);
    RecordingListener listener;
    clip->addListener(&listener);
    Clipboard clipboard;

    clip->cut(timeSelection(3000, 4000), clipboard, true);

    EXPECT_EQ(clip->getLength(), 9000);
    ASSERT_TRUE(clipboard.m_content.holds<AudioClip>());
    EXPECT_EQ(clipboardClip(clipboard).getLength(), 1000);
    EXPECT_TRUE(sameSamples(readClip(clipboardClip(clipboard), 0, 1000, 1), 0, original, 3000, 1000));
    const Signal32 after = readClip(*clip, 0, 9000, 1);
    // The joint is at 3000 and the de-click may change 512 samples on either side of it, 2488 to
    // 3512. Outside that the samples are exact; behind the joint they come from 1000 further on in
    // the original, so 3512 matches 4512.
    EXPECT_TRUE(sameSamples(after, 0, original, 0, 2488));
    EXPECT_TRUE(sameSamples(after, 3512, original, 4512, 9000 - 3512));
    // Guards the two checks above: if no de-click had taken place, this stretch would still equal
    // the original.
    EXPECT_FALSE(sameSamples(after, 2488, original, 2488, 512));
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string>{"Cut"}));
    ASSERT_EQ(listener.selections.size(), 1u);
    // After the cut the selection has collapsed to an empty range at the place where the audio was
    // removed.
    EXPECT_EQ(listener.selections[0].first.m_timeRange, (velmor::types::Range<long long>(3000, 3000)));
    EXPECT_FALSE(listener.selections[0].second);
    EXPECT_FALSE(listener.eventsOf("changed").empty());
}

TEST_F(AudioClipCommandsTest, CutNearTheStartIsNotDeclicked)
{
    auto clip = makeClip(1, 44100.0, 10000, rampValue);
    const Signal32 original = readClip(*clip, 0, 10000, 1);
    Clipboard clipboard;
    // The joint at 500 has fewer than 512 samples before it, less than the de-click changes on one
    // side in the previous test. The plain join is expected, exact up to the joint and after it.
    clip->cut(timeSelection(500, 600), clipboard, true);
    const Signal32 after = readClip(*clip, 0, 9900, 1);
    EXPECT_TRUE(sameSamples(after, 0, original, 0, 500));
    EXPECT_TRUE(sameSamples(after, 500, original, 600, 9400));
}

TEST_F(AudioClipCommandsTest, CutRecordsItsCommandInformation)
{
    auto clip = makeClip(1, 44100.0, 10000, rampValue);
    Clipboard clipboard;
    // With the last argument false the audio is still removed, but no undo step is recorded.
    clip->cut(timeSelection(3000, 4000), clipboard, false);
    EXPECT_TRUE(clip->getUndoNames().empty());
    EXPECT_EQ(clip->getLength(), 9000);
    const auto information = velmor::audio::AudioClipCommandInfo::create(velmor::audio::AudioClipCommandId::Cut,
                                                                         timeSelection(1, 2), nullptr);
    EXPECT_EQ(information.getProperty<velmor::audio::AudioClipCommandId>(1), velmor::audio::AudioClipCommandId::Cut);
    // The null third argument leaves property 2 unset, rather than set to an empty value.
    EXPECT_FALSE(information.hasProperty(2));
}

TEST_F(AudioClipCommandsTest, PasteInsertsInEveryChannelMovesAnchorsAndDeclicksBothEnds)
{
    auto source = makeClip(2, 44100.0, 3000, sine(1000.0, 44100.0));
    source->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 100));
    Clipboard clipboard;
    source->copy(timeSelection(0, 3000), clipboard);

    auto clip = makeClip(2, 44100.0, 10000, rampValue);
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 6000));
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 1000));
    RecordingListener listener;
    clip->addListener(&listener);
    // The empty selection makes 4000 the insertion point. The pasted 3000 samples then lie at
    // 4000..7000, which gives the two joints and the positions expected below.
    clip->paste(Selection(), 4000, clipboard, true, false);

    EXPECT_EQ(clip->getLength(), 13000);
    const auto anchors = anchorKeys(*clip);
    ASSERT_EQ(anchors.size(), 3u);
    // Anchors keep the order in which they were appended, not the order of their positions. The
    // one at 6000 is behind the insertion and moves by 3000, the one at 1000 stays, and the
    // clipboard's anchor at 100 comes last, at 4000 + 100.
    EXPECT_EQ(std::get<1>(anchors[0]), 9000);
    EXPECT_EQ(std::get<1>(anchors[1]), 1000);
    EXPECT_EQ(std::get<1>(anchors[2]), 4100);
    // Both edges re-synthesised: three pieces around each joint.
    EXPECT_EQ(clip->getSegmentList(0).size(), 5u);
    ASSERT_EQ(listener.selections.size(), 1u);
    // The selection is announced at the end of the pasted audio, 4000 + 3000, and with the flag
    // set, where a cut leaves it clear.
    EXPECT_EQ(listener.selections[0].first.m_timeRange.start, 7000);
    EXPECT_TRUE(listener.selections[0].second);
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string>{"Paste"}));
}

TEST_F(AudioClipCommandsTest, PasteOverASelectionReplacesIt)
{
    auto source = makeClip(1, 44100.0, 50, [](long long, int) { return 0.25f; });
    Clipboard clipboard;
    source->copy(timeSelection(0, 50), clipboard);
    auto clip = makeClip(1, 44100.0, 10000, rampValue);
    const Signal32 original = readClip(*clip, 0, 10000, 1);
    // The selection wins over the position argument: 100 samples go at 100..200, 50 come in at
    // 100, and 5000 plays no part. The length becomes 10000 - 100 + 50.
    clip->paste(timeSelection(100, 200), 5000, clipboard, true, false);
    EXPECT_EQ(clip->getLength(), 9950);
    const Signal32 after = readClip(*clip, 0, 9950, 1);
    // Too close to the start for the de-click: the samples are exact.
    EXPECT_TRUE(sameSamples(after, 0, original, 0, 100));
    EXPECT_EQ(after.getReadPointer(0)[100], 0.25f);
    EXPECT_EQ(after.getReadPointer(0)[149], 0.25f);
}

TEST_F(AudioClipCommandsTest, PasteIntoAClipWithoutFormatTakesTheClipboardsFormat)
{
    auto source = makeClip(2, 48000.0, 100, rampValue);
    Clipboard clipboard;
    source->copy(timeSelection(0, 100), clipboard);
    auto clip = std::make_shared<AudioClip>();
    clip->paste(Selection(), 0, clipboard, true, false);
    EXPECT_EQ(clip->getAudioFormat(), source->getAudioFormat());
    EXPECT_EQ(clip->getLength(), 100);
    // The clip took over the 48000 Hz format, so there was nothing to resample and no task is left
    // behind.
    EXPECT_EQ(clip->getNumOfRunningTasks(), 0);
}

TEST_F(AudioClipCommandsTest, PasteIntoOneChannelLeavesTheOtherAndTheAnchors)
{
    auto source = makeClip(1, 44100.0, 100, [](long long, int) { return 0.75f; });
    Clipboard clipboard;
    source->copy(timeSelection(0, 100), clipboard);
    auto clip = makeClip(2, 44100.0, 1000, rampValue);
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 600));
    const auto before = segmentKeys(*clip);
    Selection target;
    // Channel 0 is left out and channel 1 is the target.
    target.setProperty(Selection::channelsProperty, velmor::ChannelSelection{false, true}, false);
    clip->paste(target, 500, clipboard, true, false);
    const auto after = segmentKeys(*clip);
    EXPECT_EQ(after[0], before[0]);
    // The pasted piece splits the channel's one segment into a head, the insert and a tail. The
    // joint at 500 is too near the start for de-click pieces, which would raise the count.
    EXPECT_EQ(clip->getSegmentList(1).size(), 3u);
    // Anchors belong to the clip as a whole, so an insertion into one channel must not shift them,
    // even those behind it.
    EXPECT_EQ(std::get<1>(anchorKeys(*clip)[0]), 600);
    EXPECT_EQ(readClip(*clip, 550, 1, 2).getReadPointer(1)[0], 0.75f);
}

TEST_F(AudioClipCommandsTest, EmptyOrForeignClipboardPastesNothing)
{
    auto clip = makeClip(1, 44100.0, 1000, rampValue);
    const auto before = segmentKeys(*clip);
    Clipboard clipboard;
    clip->paste(Selection(), 10, clipboard, true, false);
    // A clipboard holding some other type must be treated like an empty one: no change to the
    // segments and no undo step, although recording was asked for.
    clipboard.m_content = velmor::Variant(std::string("text"));
    clip->paste(Selection(), 10, clipboard, true, false);
    EXPECT_EQ(segmentKeys(*clip), before);
    EXPECT_TRUE(clip->getUndoNames().empty());
}

TEST_F(AudioClipCommandsTest, AddAnchorNamesItAndRecordsAStep)
{
    auto clip = makeClip(1, 44100.0, 1000, rampValue);
    clip->addAnchor(std::make_shared<Anchor>(AnchorType::trackSplit, 10), false);
    clip->addAnchor(std::make_shared<Anchor>(AnchorType::trackSplit, 20), false);
    clip->addAnchor(std::make_shared<Anchor>(AnchorType::trackSplit, 30), false);
    // The number counts anchors of the same type, the new one included.
    EXPECT_EQ(std::get<3>(anchorKeys(*clip)[2]), "Track split 3");
    EXPECT_EQ(clip->getUndoNames().back(), "Add Track split");
    // A type outside the known ones has an empty name. Its number starts again at 1 although it is
    // the fourth anchor in the list, which shows that the count is kept per type.
    clip->addAnchor(std::make_shared<Anchor>(static_cast<AnchorType>(9), 40), false);
    EXPECT_EQ(std::get<3>(anchorKeys(*clip)[3]), " 1");
    EXPECT_EQ(clip->getUndoNames().back(), "Add ");
}

TEST_F(AudioClipCommandsTest, AnchorEditIsOneUndoStepAndWaitsOnlyWhenAsked)
{
    auto clip = makeClip(1, 44100.0, 1000, rampValue);
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::trackSplit, 10));
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 20));
    const auto before = anchorKeys(*clip);
    EXPECT_TRUE(clip->editAnchors(
        "Removed anchor", [](auto& list) { list.erase(list.begin()); }, true));
    ASSERT_EQ(anchorKeys(*clip).size(), 1u);
    EXPECT_EQ(clip->getUndoNames().back(), "Removed anchor");
    clip->undo(1);
    EXPECT_EQ(anchorKeys(*clip), before);

    // While another thread holds the content, an edit that may not wait changes nothing.
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder(
        [&]
        {
            const auto lock = clip->lockContent();
            held.set_value();
            release.get_future().wait();
        });
    held.get_future().wait();
    // This must not become an ASSERT: returning here would destroy a thread that is still
    // joinable, which ends the whole program.
    EXPECT_FALSE(clip->editAnchors(
        "Removed anchor", [](auto& list) { list.clear(); }, false));
    release.set_value();
    holder.join();
    EXPECT_EQ(anchorKeys(*clip), before);
}

TEST_F(AudioClipCommandsTest, UndoAndRedoRestoreExactSegmentsAndAnchorsAfterEveryCommand)
{
    auto clip = makeClip(2, 44100.0, 20000, sine(500.0, 44100.0));
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::regionMarker, 2000, 8000));
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 15000));
    Clipboard clipboard;

    // Entry n is the state after n commands, entry 0 the untouched clip. Undo walks the list from
    // 3 down to 0, and redo walks it back from 1 to 4.
    std::vector<State> states{stateOf(*clip)};
    clip->cut(timeSelection(3000, 5000), clipboard, true);
    states.push_back(stateOf(*clip));
    clip->paste(Selection(), 9000, clipboard, true, false);
    states.push_back(stateOf(*clip));
    clip->paste(timeSelection(12000, 12500), 0, clipboard, true, false);
    states.push_back(stateOf(*clip));
    clip->addAnchor(std::make_shared<Anchor>(AnchorType::trackSplit, 7000), true);
    states.push_back(stateOf(*clip));

    ASSERT_EQ(clip->getUndoNames().size(), 4u);
    for (int step = 3; step >= 0; --step)
    {
        clip->undo(1);
        EXPECT_TRUE(stateOf(*clip) == states[static_cast<size_t>(step)]) << "undo to " << step;
    }
    for (int step = 1; step <= 4; ++step)
    {
        clip->redo(1);
        EXPECT_TRUE(stateOf(*clip) == states[static_cast<size_t>(step)]) << "redo to " << step;
    }
}

TEST_F(AudioClipCommandsTest, CutAndPasteBetweenClipsOfDifferentRatesResamplesInPlace)
{
    const double sourceRate = 48000.0;
    const double targetRate = 44100.0;
    const double frequency = 440.0;
    // The source holds the sine from its sample 0; the cut piece starts at a whole period.
    auto source = makeClip(1, sourceRate, 48000, sine(frequency, sourceRate));
    Clipboard clipboard;
    source->cut(timeSelection(12000, 36000), clipboard, true);
    EXPECT_EQ(source->getLength(), 24000);

    // Silence in the target means that whatever sounds in the pasted range can come only from the
    // clipboard.
    auto target = makeClip(1, targetRate, 44100, [](long long, int) { return 0.0f; });
    RecordingListener listener;
    target->addListener(&listener);
    target->paste(Selection(), 10000, clipboard, true, false);
    // The resampling runs as a task: on a busy machine it may already be done here, but the clip
    // is never seen half pasted.
    const auto lengthRightAfter = target->getLength();
    EXPECT_TRUE(lengthRightAfter == 44100 || lengthRightAfter == 44100 + 22050) << lengthRightAfter;
    // The length, selection and samples below are settled only once the resampling task has ended.
    ASSERT_TRUE(listener.waitForEnds(1));
    ASSERT_TRUE(listener.eventsOf("failed").empty());

    const long long pasted = std::llround(24000.0 * targetRate / sourceRate);
    ASSERT_EQ(pasted, 22050);
    EXPECT_EQ(target->getLength(), 44100 + pasted);
    ASSERT_EQ(listener.selections.size(), 1u);
    EXPECT_EQ(listener.selections[0].first.m_timeRange.start, 10000 + pasted);

    // Sample-exact placement: the pasted audio follows the sine at the target rate, with its
    // phase at the cut point (12000 source samples = 0.25 s = 110 whole periods), from its
    // first sample to its last; the de-clicked edges are left out.
    const Signal32 after = readClip(*target, 10000, static_cast<int>(pasted), 1);
    double worst = 0.0;
    // The margin of 1024 samples at each end keeps the edges and their de-click out of the
    // comparison.
    for (int i = 1024; i < pasted - 1024; ++i)
    {
        const double expected = 0.5 * std::sin(2.0 * pi * frequency * static_cast<double>(i) / targetRate);
        worst = std::max(worst, std::abs(after.getReadPointer(0)[i] - expected));
    }
    EXPECT_LT(worst, 0.01);
    double tailEnergy = 0.0;
    // Looks at the 512 samples just behind the stretch compared above, to show that the audio
    // reaches the end of the paste. A sine of amplitude 0.5 has a mean square of 0.125, silence
    // has 0, so 0.1 separates them.
    for (int i = static_cast<int>(pasted) - 1024; i < pasted - 512; ++i)
        tailEnergy += after.getReadPointer(0)[i] * after.getReadPointer(0)[i];
    EXPECT_GT(tailEnergy / 512.0, 0.1);
}

TEST_F(AudioClipCommandsTest, EditsOnTheCallingThreadAndTasksOnThePoolNeverInterleave)
{
    auto clip = makeClip(2, 44100.0, 200000, sine(300.0, 44100.0));
    RecordingListener listener;
    clip->addListener(&listener);
    const State original = stateOf(*clip);
    Clipboard clipboard;
    int edits = 0;

    // Spectral copies run on the pool, reading and writing the clip's lists and undo history.
    Selection spectral = timeSelection(50000, 60000);
    spectral.m_hasFrequencyRange = true;
    spectral.m_frequencyRange = velmor::types::Range<float>(200.0f, 400.0f);
    for (int i = 0; i < 4; ++i)
        clip->cut(spectral, clipboard, true);
    // The edits go on for as long as the pool is busy, so they overlap the tasks; the limit of 200
    // keeps the loop finite.
    while (clip->getNumOfRunningTasks() > 0 && edits < 200)
    {
        // A clipboard of its own, because the tasks on the pool were given the shared one.
        Clipboard local;
        clip->cut(timeSelection(1000, 1100), local, true);
        // Puts the 100 samples back where they were cut, so after each round the spectral range
        // again lies over the same audio.
        clip->paste(Selection(), 1000, local, true, false);
        edits += 2;
    }
    // The four spectral cuts account for eight task ends, two for each, but for only one undo step
    // each, hence edits + 4 below.
    ASSERT_TRUE(listener.waitForEnds(8));
    EXPECT_GT(edits, 0);
    EXPECT_TRUE(listener.eventsOf("failed").empty());
    const size_t steps = clip->getUndoNames().size();
    EXPECT_EQ(steps, static_cast<size_t>(edits + 4));
    // Undoing all steps in one call must lead back to the very first state. A step lost or mixed
    // up between the threads would show here.
    clip->undo(static_cast<int>(steps));
    EXPECT_TRUE(stateOf(*clip) == original);
}
