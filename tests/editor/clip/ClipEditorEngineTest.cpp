// The clip editor towards the clip's worker threads and the engine: selections proposed from
// another thread, the mix task's undo step, task notifications and sample-exact playback of a
// selection through the test device.

#include "editor/clip/ClipEditor.h"

#include "core/tasks/BaseTask.h"
#include "model/readers/AudioProcessingReader.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/model/clip/ClipTestSupport.h"
// Both support headers name a RecordingListener; the engine's is not used here.
#define RecordingListener EngineRecordingListener
#include "tests/support/EngineTestSupport.h"
#undef RecordingListener

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using velmor::audio::PlaybackState;

namespace clipEditorEngineTest
{
namespace
{
using namespace zelvane::test;
using velmor::ClipEditor;
using velmor::Selection;
using Range = velmor::types::Range<long long>;

// Drives a ClipEditor together with worker threads and a test device, and checks both what arrives
// and when. Clip content, worker proposals and task results reach the editor through the message
// loop, so the tests act, pump until a counter or state changes, and only then compare. The
// fixture's editor has no engine and reports to a shared Log; the playback tests build their own
// editor on a TestEngine and compare captured samples with the clip's ramp.
constexpr long long clipLength = 48000;

Selection timeRange(long long start, long long end)
{
    Selection s;
    s.m_hasTimeRange = true;
    s.m_timeRange = {start, end};
    return s;
}

// The counters are plain ints without a lock: the test body reads them on the message thread while
// pumping, so the notifications must arrive there too.
struct Log : ClipEditor::Listener
{
    void viewChanged(ClipEditor*) override {}
    void contentChanged(ClipEditor*) override { ++contents; }
    void taskStarted(ClipEditor*, std::shared_ptr<velmor::BaseTask>, const std::string&) override { ++started; }
    void taskCompleted(ClipEditor*, std::shared_ptr<velmor::BaseTask>) override { ++completed; }
    void taskFailed(ClipEditor*, std::shared_ptr<velmor::BaseTask>, const std::string&) override { ++failed; }
    int contents = 0, started = 0, completed = 0, failed = 0;
};

struct ClipEditorThreads : ::testing::Test
{
    void SetUp() override
    {
        clip = makeClip(2, 48000.0, clipLength, sine(300.0, 48000.0));
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setBounds(0, 0, 482, 102);
        // Registered before the clip is set, so that the first contentChanged is counted; the wait
        // below depends on it.
        editor->addListener(&log);
        editor->setAudioClip(clip);
        ASSERT_TRUE(pumpUntil([&] { return log.contents == 1; }));
    }
    // Members are destroyed in reverse order, log before editor, so the editor goes here while the
    // listener it points to still exists.
    void TearDown() override { editor.reset(); }

    TemporaryFolderScope folder;
    std::shared_ptr<velmor::audio::AudioClip> clip;
    std::unique_ptr<ClipEditor> editor;
    Log log;
};

TEST_F(ClipEditorThreads, TheFirstContentOpensTheViewOnTheWholeClipWithAnEmptySelection)
{
    EXPECT_EQ(editor->getViewRange(), (velmor::BaseViewRange::Range{0, clipLength}));
    EXPECT_TRUE(editor->getSelection().m_hasTimeRange);
    // The flag is set although the range has no length: an empty selection here is the time range
    // {0, 0}, not the absence of one.
    EXPECT_EQ(editor->getSelection().m_timeRange, (Range{0, 0}));
    EXPECT_EQ(editor->getLength(), clipLength);
}

// The proposal used to take the message manager's lock on the calling thread, which never
// returns while the message thread waits for that thread.
TEST_F(ClipEditorThreads, ASelectionProposedFromAWorkerIsAppliedOnTheMessageThread)
{
    auto done =
        std::async(std::launch::async, [&] { editor->requestNewSelection(clip.get(), timeRange(100, 900), true); });
    // The message thread waits for the worker, as it does for a task it cancels.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The worker has returned but nothing has been pumped yet, so the proposal must still be
    // pending; 100 to 900 here would mean it was applied on the worker's thread.
    EXPECT_NE(editor->getSelection().m_timeRange, (Range{100, 900}));
    ASSERT_TRUE(pumpUntil([&] { return editor->getSelection().m_timeRange == Range{100, 900}; }));
    EXPECT_EQ(editor->getCursorPosition(), 100);
}

TEST_F(ClipEditorThreads, AProposalWithoutMoveKeepsTheCursorOnlyWhileItsPlaybackRuns)
{
    // Far from the proposed range, so that a move shows. No engine is attached, hence no playback
    // runs and the cursor goes to 200 although the proposal passes false.
    editor->setCursorPosition(40000, false);
    // A time-frequency proposal becomes a plain time selection.
    Selection spectral = timeRange(200, 300);
    spectral.m_hasFrequencyRange = true;
    // Called on the message thread, the proposal takes effect before the call returns, so no
    // pumping is needed.
    editor->requestNewSelection(clip.get(), spectral, false);
    EXPECT_EQ(editor->getSelection().m_timeRange, (Range{200, 300}));
    EXPECT_FALSE(editor->getSelection().m_hasFrequencyRange);
    EXPECT_EQ(editor->getCursorPosition(), 200);
}

// The mix's undo step used to be closed before its task had run, so the mix landed in a step
// of its own and undoing the drop left it in place.
TEST_F(ClipEditorThreads, ADragAndDropMixIsOneUndoStepClosedWhenItsTaskEnds)
{
    const auto original = readClip(*clip, 0, int(clipLength), 2);
    editor->setSelection(timeRange(1000, 3000));
    // Alt selects the mix. The 2000 samples from 1000 land at 20000 to 22000, so sample 21000
    // becomes the sum of old samples 21000 and 2000, each 1000 into its range.
    editor->onDragDropEdit(editor->getSelection(), 20000, juce::ModifierKeys(juce::ModifierKeys::altModifier));
    // Counting failures too ends the wait as soon as the task ends either way; the next check then
    // tells which it was.
    ASSERT_TRUE(pumpUntil([&] { return log.completed + log.failed == 1; }, 10000));
    EXPECT_EQ(log.failed, 0);
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string>{"Drag and drop mix"}));
    const auto mixed = readClip(*clip, 0, int(clipLength), 2);
    EXPECT_EQ(clip->getLength(), clipLength);
    // The mix adds the dragged audio on top of the target.
    EXPECT_NEAR(mixed.getReadPointer(0)[21000], original.getReadPointer(0)[21000] + original.getReadPointer(0)[2000],
                1e-5f);
    clip->undo(1);
    const auto undone = readClip(*clip, 0, int(clipLength), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < clipLength; ++i)
            ASSERT_EQ(undone.getReadPointer(c)[i], original.getReadPointer(c)[i]) << c << " " << i;
}

TEST_F(ClipEditorThreads, TaskNotificationsReachTheListenersOnTheMessageThread)
{
    editor->setSelection(timeRange(1000, 3000));
    editor->onDragDropEdit(editor->getSelection(), 20000, juce::ModifierKeys(juce::ModifierKeys::altModifier));
    ASSERT_TRUE(pumpUntil([&] { return log.completed == 1; }, 10000));
    EXPECT_EQ(log.started, 1);
}

TEST(ClipEditorPlayback, ASelectionPlaysSampleExactThroughTheTestDevice)
{
    TemporaryFolderScope folder;
    auto clip = makeClip(2, 48000.0, 100000, [](long long i, int c) { return rampValue(i, c); });
    TestEngine engine;
    ClipEditor editor(engine.io.get());
    editor.setAudioClip(clip);
    ASSERT_TRUE(pumpUntil([&] { return editor.getLength() == 100000; }));
    editor.setSelection(timeRange(12345, 12345 + 3000));
    editor.playbackReader = editor.createAudioPlaybackReader(0, nullptr, true, 0);
    ASSERT_TRUE(engine.io->connectSource(editor.playbackReader));
    const auto& s = editor.getSelection().m_timeRange;
    engine.io->play(s.start, {s.start, s.end}, false);
    // Capture starts after play and before the first cycle, so captured sample 0 is clip sample
    // 12345 and captured sample i is 12345 + i.
    engine.device().startCapture();
    for (int i = 0; i < 10; ++i)
        engine.cycle();
    const auto& capture = engine.device().getCapture();
    for (int c = 0; c < 2; ++c)
    {
        // Asks for at least 512 samples past the end, so the silence check below has something to
        // look at.
        ASSERT_GE(capture[size_t(c)].size(), size_t(3000 + 512));
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ(capture[size_t(c)][size_t(i)], rampValue(12345 + i, c)) << c << " " << i;
        // The range's end is exclusive: 15344 is the last clip sample heard, and what follows it
        // must be zero.
        for (size_t i = 3000; i < capture[size_t(c)].size(); ++i)
            ASSERT_EQ(capture[size_t(c)][i], 0.0f) << c << " " << i;
    }
    // Checked before stopPlayback, so the stop must come from reaching the end of the selection.
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Stopped);
    engine.io->stopPlayback();
}
TEST(ClipEditorPlayback, ThroughAProcessorTheReaderCarriesTheSelectionToIt)
{
    TemporaryFolderScope folder;
    auto clip = makeClip(2, 48000.0, 100000, [](long long i, int c) { return rampValue(i, c); });
    TestEngine engine;
    ClipEditor editor(engine.io.get());
    editor.setAudioClip(clip);
    ASSERT_TRUE(pumpUntil([&] { return editor.getLength() == 100000; }));
    Selection s = timeRange(5000, 7000);
    s.setProperty(Selection::channelsProperty, velmor::ChannelSelection{true, true}, false);
    editor.setSelection(s);
    auto processor = std::make_shared<TimingProcessor>(2.0f, 0, 0);
    editor.playbackReader = editor.createAudioPlaybackReader(0, processor, true, 0);
    ASSERT_NE(std::dynamic_pointer_cast<velmor::audio::AudioProcessingReader>(editor.playbackReader), nullptr);
    // The reader hands the selection over as processor properties: 3 receives the time range and 7
    // the channels.
    EXPECT_EQ(processor->getProperty<velmor::types::Range<long long>>(3), (Range{5000, 7000}));
    EXPECT_EQ(processor->getProperty<velmor::ChannelSelection>(7), (velmor::ChannelSelection{true, true}));
    EXPECT_EQ(processor->getProperty<float>(0), 120.0f);
    ASSERT_TRUE(engine.io->connectSource(editor.playbackReader));
    engine.io->play(5000, {5000, 7000}, false);
    engine.device().startCapture();
    for (int i = 0; i < 8; ++i)
        engine.cycle();
    const auto& capture = engine.device().getCapture();
    // Doubling a float is exact, so the processed samples can be compared without a tolerance.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(capture[size_t(c)][size_t(i)], 2.0f * rampValue(5000 + i, c)) << c << " " << i;
    engine.io->stopPlayback();
}
} // namespace
} // namespace clipEditorEngineTest
