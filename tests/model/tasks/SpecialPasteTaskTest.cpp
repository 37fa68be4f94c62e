/*
 * Checks SpecialPasteTask in its mix, overwrite and plain paste modes. Target and source may
 * differ in sample rate and channel count, and the tests check the resulting length, the sample
 * values and the selection that is announced. The run() helper attaches the shared listener to the
 * target, starts the task, waits for its end and detaches again. The last two tests start the task
 * themselves to show that cancelling or full storage leaves the target as it was.
 */
#include "model/tasks/SpecialPasteTask.h"

#include "model/clip/Clipboard.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

namespace specialPasteTaskTest
{
using namespace zelvane::test;
using velmor::Selection;
using velmor::editing::SpecialPasteMode;
using velmor::editing::SpecialPasteTask;

namespace
{
class SpecialPasteTaskTest : public ::testing::Test
{
protected:
    void run(SpecialPasteMode mode, const std::shared_ptr<AudioClip>& target, float gain, const AudioClip& source,
             const Selection& selection, long long position)
    {
        target->addListener(&m_listener);
        target->startTask(std::make_shared<SpecialPasteTask>(mode, target, gain, source, 1.0f, selection, position,
                                                             true, "Paste", nullptr));
        // Ends are counted across all calls in a test, so the number waited for goes up with each
        // one.
        ASSERT_TRUE(m_listener.waitForEnds(++m_ends));
        // The targets are local to their tests while the listener belongs to the fixture, so the
        // tie is cut here.
        target->removeListener(&m_listener);
    }

    TemporaryFolderScope m_folder;
    RecordingListener m_listener;
    int m_ends = 0;
};
} // namespace

// The selection spans 8000 to 48000, but the source has only 16000 samples. Audio is mixed from
// 8000 to 24000 and the rest of the selection stays as it is.
TEST_F(SpecialPasteTaskTest, MixPasteReplacesOnlyTheSourcesLengthOfTheSelection)
{
    const double rate = 8000.0;
    auto target = makeClip(1, rate, 10 * 8000, [](long long, int) { return 0.25f; });
    auto source = makeClip(1, rate, 2 * 8000, [](long long, int) { return 0.5f; });
    run(SpecialPasteMode::MixPaste, target, 0.5f, *source, timeSelection(8000, 6 * 8000), 0);
    ASSERT_TRUE(m_listener.eventsOf("failed").empty());
    EXPECT_EQ(target->getLength(), 10 * 8000);
    const Signal32 after = readClip(*target, 0, 10 * 8000, 1);
    // Joints are de-clicked over 128 samples at 8 kHz: check away from them.
    EXPECT_EQ(after.getReadPointer(0)[4000], 0.25f);
    // The gain applies to the audio already in the clip: 0.25 * 0.5 + 0.5 = 0.625. Scaling the
    // source instead would give 0.5.
    EXPECT_EQ(after.getReadPointer(0)[8000 + 4000], 0.625f);
    // Sample 28000 is still inside the selection but behind the end of the source.
    EXPECT_EQ(after.getReadPointer(0)[3 * 8000 + 4000], 0.25f);
    EXPECT_EQ(m_listener.eventsOf("started")[0].text, "Mix paste");
    // This mode announces no new selection, unlike the plain paste below.
    EXPECT_TRUE(m_listener.selections.empty());
}

// The reverse case: the source is longer than the selection of 24000 samples, so it is cut off at
// 32000 and the clip does not grow. Inside, 0.25 * 1 + 0.5 = 0.75, and sample 40000 keeps its old
// value.
TEST_F(SpecialPasteTaskTest, OverwritePasteKeepsTheClipsLength)
{
    const double rate = 8000.0;
    auto target = makeClip(1, rate, 10 * 8000, [](long long, int) { return 0.25f; });
    auto source = makeClip(1, rate, 10 * 8000, [](long long, int) { return 0.5f; });
    run(SpecialPasteMode::OverwritePaste, target, 1.0f, *source, timeSelection(8000, 4 * 8000), 0);
    EXPECT_EQ(target->getLength(), 10 * 8000);
    const Signal32 after = readClip(*target, 0, 10 * 8000, 1);
    EXPECT_EQ(after.getReadPointer(0)[2 * 8000], 0.75f);
    EXPECT_EQ(after.getReadPointer(0)[5 * 8000], 0.25f);
}

TEST_F(SpecialPasteTaskTest, AResampledMonoPasteLandsOnTimeAndKeepsItsTail)
{
    // A 48 kHz mono sine pasted into a 44.1 kHz stereo clip of silence.
    const double frequency = 1000.0;
    auto source = makeClip(1, 48000.0, 48000, sine(frequency, 48000.0));
    auto target = makeClip(2, 44100.0, 20000, [](long long, int) { return 0.0f; });
    run(SpecialPasteMode::Paste, target, 0.0f, *source, Selection(), 5000);
    ASSERT_TRUE(m_listener.eventsOf("failed").empty());
    // One second of source must be one second in the target, so 48000 samples become 44100.
    const long long pasted = std::llround(48000.0 * 44100.0 / 48000.0);
    EXPECT_EQ(target->getLength(), 20000 + pasted);
    ASSERT_EQ(m_listener.selections.size(), 1u);
    // The selection moves to the end of the pasted audio: 5000 + 44100 = 49100.
    EXPECT_EQ(m_listener.selections[0].first.m_timeRange.start, 5000 + pasted);
    EXPECT_TRUE(m_listener.selections[0].second);

    const Signal32 after = readClip(*target, 5000, static_cast<int>(pasted), 2);
    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 1024; i < pasted - 1024; ++i)
        {
            // The mono source reaches both speakers at its own level (gain 1), converted at
            // high quality: the analytic sine at the target rate, to about -120 dB.
            const double expected = 0.5 * std::sin(2.0 * pi * frequency * static_cast<double>(i) / 44100.0);
            worst = std::max(worst, std::abs(after.getReadPointer(c)[i] - expected));
        }
    EXPECT_LT(worst, 1e-6);
    // The last stretch before the de-clicked end still carries the tone.
    const Signal32 tail = readClip(*target, 5000 + pasted - 1100, 500, 2);
    EXPECT_GT(tail.getRmsLevel(), 0.1f);
}

// The selection wins over the position 5000 that is also passed. 100 samples go, and 1000 samples
// at 22050 Hz come in as 2000 at 44100 Hz, so the selection ends up at 100 + 2000 = 2100.
TEST_F(SpecialPasteTaskTest, PasteOverASelectionDeletesItFirst)
{
    auto target = makeClip(1, 44100.0, 10000, [](long long, int) { return 0.25f; });
    auto source = makeClip(1, 22050.0, 1000, [](long long, int) { return 0.5f; });
    run(SpecialPasteMode::Paste, target, 0.0f, *source, timeSelection(100, 200), 5000);
    EXPECT_EQ(target->getLength(), 10000 - 100 + 2000);
    ASSERT_EQ(m_listener.selections.size(), 1u);
    EXPECT_EQ(m_listener.selections[0].first.m_timeRange.start, 2100);
}

TEST_F(SpecialPasteTaskTest, TheLongestSourceChannelSetsTheLength)
{
    auto target = makeClip(1, 44100.0, 10000, [](long long, int) { return 0.0f; });
    auto source = makeClip(2, 44100.0, 1000, rampValue);
    // Shortens only the first channel to 600 samples. The second still has 1000, and that longer
    // one decides how much room the paste takes.
    source->deleteTimeRange(velmor::ChannelSelection{true, false}, {0, 400}, false);
    run(SpecialPasteMode::Paste, target, 0.0f, *source, Selection(), 0);
    EXPECT_EQ(target->getLength(), 11000);
}

// Cancels before the start, so run() is of no use here. The source has another rate and many
// samples, so the task would have real conversion work to skip.
TEST_F(SpecialPasteTaskTest, CancellingLeavesTheTargetUnchanged)
{
    auto target = makeClip(1, 44100.0, 10000, rampValue);
    const State before = stateOf(*target);
    auto source = makeClip(2, 48000.0, 300000, rampValue);
    target->addListener(&m_listener);
    auto task = std::make_shared<SpecialPasteTask>(SpecialPasteMode::Paste, target, 0.0f, *source, 1.0f, Selection(), 0,
                                                   true, "Paste", nullptr);
    task->cancel();
    target->startTask(task);
    ASSERT_TRUE(m_listener.waitForEnds(1));
    const auto failed = m_listener.eventsOf("failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "");
    EXPECT_TRUE(stateOf(*target) == before);
    EXPECT_TRUE(target->getUndoNames().empty());
}

TEST_F(SpecialPasteTaskTest, TemporaryStorageFullPartwayLeavesTheTargetAndItsUndo)
{
    auto target = makeClip(1, 44100.0, 10000, rampValue);
    velmor::Clipboard clipboard;
    // Done before the listener is attached, so any changed event recorded later can only come from
    // the paste.
    target->cut(timeSelection(100, 200), clipboard, true);
    const State before = stateOf(*target);
    auto source = makeClip(2, 48000.0, 300000, rampValue);
    target->addListener(&m_listener);
    {
        // Room for about one block of the converted audio.
        FileSizeLimit limit(target->getTemporaryManager()->getBytesUsed()[0].first + 300000);
        target->startTask(std::make_shared<SpecialPasteTask>(SpecialPasteMode::Paste, target, 0.0f, *source, 1.0f,
                                                             Selection(), 0, true, "Paste", nullptr));
        // Waits inside the scope, because the limit must hold until the task has ended.
        ASSERT_TRUE(m_listener.waitForEnds(1));
    }
    const auto failed = m_listener.eventsOf("failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text.rfind("Unable to write to temporary file.", 0), 0u) << failed[0].text;
    EXPECT_TRUE(m_listener.eventsOf("changed").empty());
    EXPECT_TRUE(stateOf(*target) == before);
    EXPECT_FALSE(target->commitChange());
    EXPECT_EQ(target->getUndoNames(), std::list<std::string>{"Cut"});
    target->undo(1);
    // The cut had left 9900 samples, so reaching 10000 shows that the earlier step still works
    // after the failed paste.
    EXPECT_EQ(target->getLength(), 10000);
    target->removeListener(&m_listener);
}
} // namespace specialPasteTaskTest
