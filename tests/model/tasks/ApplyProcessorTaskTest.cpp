/*
 * Runs ApplyProcessorTask on clips held in a temporary folder and checks what is left afterwards:
 * samples, length, anchors, properties, undo steps and the events a listener heard. The fixture
 * supplies a stereo ramp clip and a recording listener, and apply() starts a task, waits for its
 * end and leaves the judging to the test. Small processors cover the kinds of work a task meets:
 * shortening, generating, analysing, blocking and throwing. Several failure tests take a State
 * before the task and compare it afterwards, because a task that fails or is cancelled must leave
 * the clip as it was.
 */
#include "model/tasks/ApplyProcessorTask.h"

#include "dsp/processor/CompositeAudioProcessor.h"
#include "model/clip/AudioClipCommandInfo.h"
#include "model/clip/Clipboard.h"
#include "model/clip/ProcessorStateData.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using namespace zelvane::test;
using velmor::Anchor;
using velmor::AnchorType;
using velmor::Selection;
using velmor::audio::BaseAudioProcessor;
using velmor::audio::ProcessingInfo;
using velmor::editing::ApplyProcessorTask;

namespace
{
class ApplyProcessorTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A ramp gives neighbouring samples different values, so audio that lands at the wrong
        // place shows up as a wrong value.
        m_clip = makeClip(2, 44100.0, 20000, rampValue);
        m_clip->addListener(&m_listener);
    }

    /** Runs a task on the clip and waits for its end. */
    std::shared_ptr<ApplyProcessorTask> apply(const Selection& selection, std::shared_ptr<BaseAudioProcessor> processor,
                                              int blockSize = 2048)
    {
        // The block size decides how the range is cut up for the processor. Tests pass small or
        // odd sizes to put block borders at awkward places.
        auto task = std::make_shared<ApplyProcessorTask>("Apply", m_clip, selection, std::move(processor), blockSize,
                                                         1.0f, 1.0f);
        m_clip->startTask(task);
        // The listener counts ends over its whole life, so the number waited for is a running
        // total. This is an EXPECT because ASSERT macros need a void function, and this one
        // returns the task.
        EXPECT_TRUE(m_listener.waitForEnds(++m_ends));
        return task;
    }

    // Declared before the clip, so it is destroyed after it and the folder outlives the clip that
    // keeps its audio there.
    TemporaryFolderScope m_folder;
    std::shared_ptr<AudioClip> m_clip;
    RecordingListener m_listener;
    // Ends awaited so far through apply(). A test that starts its task by hand waits for a fixed
    // number instead and must not mix the two ways without adjusting this.
    int m_ends = 0;
};

/** Keeps every other sample: length ratio 0.5. */
class HalvingProcessor : public BaseAudioProcessor
{
public:
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.lengthRatio = 0.5;
        return info;
    }
    // The output has to match the announced ratio: 2000 samples in give 1000 out.
    Signal32 process(const Signal32& input, bool) override { return input.decimate(2); }
};

/** Generates its own audio of a fixed length. */
class GeneratingProcessor : public BaseAudioProcessor
{
public:
    explicit GeneratingProcessor(long long length) : m_length(length) {}
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.processingKind = ProcessingInfo::generates;
        info.length = m_length;
        return info;
    }
    // Only the shape of the input is used, not its content. 0.125 has an exact float form, so a
    // test can compare for equality.
    Signal32 process(const Signal32& input, bool) override
    {
        return Signal32(input.getNumChannels(), input.getNumSamples(), 0.125f);
    }

private:
    long long m_length;
};

/** Needs an analysis pass; counts what it was given. */
class AnalysingProcessor : public BaseAudioProcessor
{
public:
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.processingKind = ProcessingInfo::needsAnalysis;
        return info;
    }
    // Adds up over all calls, so the total equals the selected length only if the task hands over
    // each sample once. The last flag is kept once seen, whichever call carried it.
    bool analyze(const Signal32& input, bool last) override
    {
        analysed += input.getNumSamples();
        lastSeen = lastSeen || last;
        return true;
    }
    long long analysed = 0;
    bool lastSeen = false;
};

/** Stops in process at its gate. */
class GateProcessor : public BaseAudioProcessor
{
public:
    // Holds the task inside a block until the test releases the gate, which gives the test a fixed
    // moment at which processing has begun but not ended.
    Signal32 process(const Signal32& input, bool) override
    {
        gate.hold();
        return input;
    }
    Gate gate;
};

// Throws a std::runtime_error, whose own text is expected to reach the listener. BrokenProcessor
// further down throws another kind and gets a general text.
class ThrowingProcessor : public BaseAudioProcessor
{
public:
    Signal32 process(const Signal32&, bool) override { throw std::runtime_error("processor broke"); }
};

} // namespace

// The task has to drop the samples a latent processor puts in front and fetch those it still holds
// at the end. If either step were off by one sample, the ramp would no longer match its doubled
// original.
TEST_F(ApplyProcessorTaskTest, HeldBackAndLatentOutputStaysSampleAligned)
{
    struct Case
    {
        int delay;
        int latency;
        int blockSize;
    };
    // The range is 1500 samples long. A delay of 5000 and a latency of 3000 both exceed it, so the
    // wanted output appears only once the input has run out. The last case combines both effects
    // with a block size that divides neither.
    for (const Case& c : {Case{0, 0, 2048}, Case{700, 0, 2048}, Case{5000, 0, 2048}, Case{0, 300, 2048},
                          Case{0, 3000, 1000}, Case{333, 1234, 512}})
    {
        // Gives every case a fresh clip, as the earlier case has already doubled the old one. The
        // listener and m_ends carry on, so the check for failures below covers the earlier cases
        // too.
        SetUp();
        const Signal32 original = readClip(*m_clip, 0, 20000, 2);
        auto processor = std::make_shared<TimingProcessor>(2.0f, c.delay, c.latency);
        apply(timeSelection(5000, 6500), processor, c.blockSize);
        // The streamed text is evaluated only when the assertion fails, so indexing the first
        // event is fine even though the list is normally empty.
        ASSERT_TRUE(m_listener.eventsOf("failed").empty()) << m_listener.eventsOf("failed")[0].text;
        ASSERT_EQ(m_clip->getLength(), 20000);
        const Signal32 after = readClip(*m_clip, 0, 20000, 2);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Away from the de-clicked edges every sample is the doubled original at its place.
            for (int i = 5512; i < 5988; ++i)
                ASSERT_EQ(after.getReadPointer(ch)[i], 2.0f * original.getReadPointer(ch)[i])
                    << "delay " << c.delay << " latency " << c.latency << " at " << i;
            // The edge fades may reach 512 samples to either side of a joint. The untouched part
            // therefore ends at 5000 - 512 = 4488 and starts again at 6500 + 512 = 7012, and the
            // interior check above uses the same margin inwards.
            for (int i = 0; i < 4488; ++i)
                ASSERT_EQ(after.getReadPointer(ch)[i], original.getReadPointer(ch)[i]);
            for (int i = 7012; i < 20000; ++i)
                ASSERT_EQ(after.getReadPointer(ch)[i], original.getReadPointer(ch)[i]);
        }
    }
}

TEST_F(ApplyProcessorTaskTest, RecordsOneStepWithProcessorStateAndSelectsTheResult)
{
    auto processor = std::make_shared<TimingProcessor>(1.0f, 0, 0);
    apply(timeSelection(1000, 3000), processor);
    EXPECT_EQ(m_clip->getUndoNames(), (std::list<std::string>{"Apply"}));
    const Selection selected = m_clip->getProperty<Selection>(AudioClip::selectionProperty);
    // The output is as long as the input here, so the selected result covers the same range as the
    // request.
    EXPECT_EQ(selected.m_timeRange, (velmor::types::Range<long long>(1000, 3000)));
    const auto started = m_listener.eventsOf("started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].text, "Apply");
    // The step says what was done, to which selection and with which processor settings.
    const auto information = m_clip->getUndoCommandInformation();
    ASSERT_EQ(information.size(), 1u);
    const auto& step = information.front();
    using Info = velmor::audio::AudioClipCommandInfo;
    // The comparison includes the order of the ids, not just their presence.
    EXPECT_EQ(step.getPropertyIds(),
              (std::vector<int>{Info::selectionProperty, Info::commandIdProperty, Info::processorStateProperty}));
    EXPECT_EQ(step.getProperty<velmor::audio::AudioClipCommandId>(Info::commandIdProperty),
              velmor::audio::AudioClipCommandId::ApplyProcessor);
    EXPECT_EQ(step.getProperty<Selection>(Info::selectionProperty).m_timeRange,
              (velmor::types::Range<long long>(1000, 3000)));
    EXPECT_TRUE(step.getVariant(Info::processorStateProperty).holds<velmor::audio::ProcessorStateData>());
    EXPECT_FLOAT_EQ(m_listener.eventsOf("status").back().percent, 100.0f);
    ASSERT_EQ(m_listener.eventsOf("completed").size(), 1u);
}

// The 2000 selected samples shrink to 1000, so the range 1000 to 3000 becomes 1000 to 2000.
// Anchors inside it are scaled, later ones move by the lost length and earlier ones stay.
TEST_F(ApplyProcessorTaskTest, ShorterOutputMovesTheMarkers)
{
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 2000));
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 5000));
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 1000));
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::regionMarker, 500, 2000));
    apply(timeSelection(1000, 3000), std::make_shared<HalvingProcessor>());
    EXPECT_EQ(m_clip->getLength(), 19000);
    const auto anchors = anchorKeys(*m_clip);
    ASSERT_EQ(anchors.size(), 4u);
    // Halfway into the range stays halfway: 1000 + (2000 - 1000) * 0.5 = 1500. The keys come in
    // the order of appending, not sorted by time.
    EXPECT_EQ(std::get<1>(anchors[0]), 1500);
    // Behind the range, so it moves by the 1000 samples that were lost: 5000 - 1000.
    EXPECT_EQ(std::get<1>(anchors[1]), 4000);
    EXPECT_EQ(std::get<1>(anchors[2]), 1000);
    EXPECT_EQ(std::get<1>(anchors[3]), 500);
    // The region starts before the range and ends inside it at 2500. That end maps to 1000 + 1500
    // * 0.5 = 1750, and with the start kept at 500 the length becomes 1250.
    EXPECT_EQ(std::get<2>(anchors[3]), 1250);
}

/** Notes where the clip's anchors stand whenever a change is announced. */
class AnchorWatcher : public AudioClip::Listener
{
public:
    // Copies the keys during the callback. Reading them after the task could not tell whether the
    // anchors moved before or after the announcement.
    void contentChanged(AudioClip* clip) override { seen.push_back(anchorKeys(*clip)); }
    std::vector<std::vector<AnchorKey>> seen;
};

TEST_F(ApplyProcessorTaskTest, TheMovedAnchorsArePartOfTheChange)
{
    // Listeners and the recovery file hear of the change once, with the anchors already moved,
    // and undo puts the old ones back.
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 5000));
    const State before = stateOf(*m_clip);
    AnchorWatcher watcher;
    // Registered after the anchor was appended and removed before the undo, so only the
    // announcements of the task itself are counted.
    m_clip->addListener(&watcher);
    apply(timeSelection(1000, 3000), std::make_shared<HalvingProcessor>());
    m_clip->removeListener(&watcher);
    ASSERT_EQ(watcher.seen.size(), 1u);
    ASSERT_EQ(watcher.seen[0].size(), 1u);
    EXPECT_EQ(std::get<1>(watcher.seen[0][0]), 4000);
    m_clip->undo(1);
    EXPECT_TRUE(stateOf(*m_clip) == before);
}

// The range is empty, so the length comes from the processor's info alone. An anchor exactly at
// the insert position counts as later and moves to 1000 + 44100 = 45100, while one a single sample
// earlier stays.
TEST_F(ApplyProcessorTaskTest, AGeneratorInsertsItsLengthAndShiftsLaterAnchors)
{
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 1000));
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 999));
    apply(timeSelection(1000, 1000), std::make_shared<GeneratingProcessor>(44100));
    EXPECT_EQ(m_clip->getLength(), 20000 + 44100);
    const auto anchors = anchorKeys(*m_clip);
    EXPECT_EQ(std::get<1>(anchors[0]), 45100);
    EXPECT_EQ(std::get<1>(anchors[1]), 999);
    // Sample 20000 lies inside the inserted stretch from 1000 to 45100, so it must carry the
    // generated value.
    EXPECT_EQ(readClip(*m_clip, 20000, 1, 2).getReadPointer(1)[0], 0.125f);
}

TEST_F(ApplyProcessorTaskTest, AnalysisPassesRunBeforeProcessingAndShareTheProgress)
{
    auto chain = std::make_shared<velmor::audio::CompositeAudioProcessor>();
    auto first = std::make_shared<AnalysingProcessor>();
    auto second = std::make_shared<AnalysingProcessor>();
    // The analysers sit behind other processors and apart from each other, so the task must find
    // them at any position in the chain and feed each one through the members before it.
    chain->addProcessor(0, std::make_shared<TimingProcessor>(1.0f, 0, 0));
    chain->addProcessor(1, std::make_shared<TimingProcessor>(1.0f, 0, 0));
    chain->addProcessor(2, first);
    chain->addProcessor(3, std::make_shared<TimingProcessor>(1.0f, 0, 0));
    chain->addProcessor(4, second);
    apply(timeSelection(0, 5000), chain);
    // Exactly the selected length: an analyser must not be fed again while the other one has its
    // pass. With blocks of 2048 the sum is 2048 + 2048 + 904.
    EXPECT_EQ(first->analysed, 5000);
    EXPECT_EQ(second->analysed, 5000);
    EXPECT_TRUE(first->lastSeen && second->lastSeen);
    std::vector<float> marks;
    for (const auto& e : m_listener.eventsOf("status"))
        marks.push_back(e.percent);
    // Two analysis passes and one processing pass share the scale equally, so the passes end at
    // 33.3, 66.7 and 100 percent. A mark close to each third shows that no pass restarts the
    // progress at zero.
    EXPECT_NE(std::find_if(marks.begin(), marks.end(), [](float p) { return std::abs(p - 100.0f / 3) < 0.01f; }),
              marks.end());
    EXPECT_NE(std::find_if(marks.begin(), marks.end(), [](float p) { return std::abs(p - 200.0f / 3) < 0.01f; }),
              marks.end());
    EXPECT_FLOAT_EQ(marks.back(), 100.0f);
}

// Property 5 carries the bit depth and property 0 the tempo. A depth of 20 bits is marked on the
// clip as signed24, so the number is mapped to a format and not copied.
TEST_F(ApplyProcessorTaskTest, ADitherSettingMarksTheSampleFormatAndATempoIsKept)
{
    auto processor = std::make_shared<TimingProcessor>(1.0f, 0, 0);
    processor->setProperty(5, 20, false);
    processor->setProperty(0, 96.0f, false);
    apply(timeSelection(0, 100), processor);
    EXPECT_EQ(m_clip->getProperty<velmor::audio::NumberFormat>(AudioClip::numberFormatProperty),
              velmor::audio::NumberFormat::signed24);
    EXPECT_EQ(m_clip->getProperty<float>(AudioClip::tempoProperty), 96.0f);
}

// Unlike the generator, this processor announces no length of its own, so an empty range yields no
// samples. The step is still recorded, which keeps the undo list in line with what the user did.
TEST_F(ApplyProcessorTaskTest, AnEmptyRangeRecordsAStepAndKeepsTheAudio)
{
    const Signal32 original = readClip(*m_clip, 0, 20000, 2);
    apply(timeSelection(5000, 5000), std::make_shared<TimingProcessor>(2.0f, 0, 0));
    EXPECT_EQ(m_clip->getUndoNames().size(), 1u);
    const Signal32 after = readClip(*m_clip, 0, 20000, 2);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(after.getReadPointer(1)[i], original.getReadPointer(1)[i]);
}

TEST_F(ApplyProcessorTaskTest, CancellingWhileProcessingChangesNothing)
{
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 3000));
    const State before = stateOf(*m_clip);
    auto gate = std::make_shared<GateProcessor>();
    auto task = std::make_shared<ApplyProcessorTask>("Apply", m_clip, timeSelection(0, 10000), gate, 2048, 1.0f, 1.0f);
    m_clip->startTask(task);
    // Without this wait the cancel could arrive before processing began, and the test would no
    // longer cover a task stopped in the middle of a block.
    gate->gate.waitUntilHeld();
    // Cancelled before the gate opens, so the request is already set when process returns.
    task->cancel();
    gate->gate.release();
    ASSERT_TRUE(m_listener.waitForEnds(1));
    const auto failed = m_listener.eventsOf("failed");
    ASSERT_EQ(failed.size(), 1u);
    // A cancelled task ends as failed with an empty text, which is how a listener can tell it from
    // an error that needs showing.
    EXPECT_EQ(failed[0].text, "");
    EXPECT_TRUE(stateOf(*m_clip) == before);
    EXPECT_TRUE(m_clip->getUndoNames().empty());
}

TEST_F(ApplyProcessorTaskTest, AFailureInsideTheChangeIsReportedAndLeavesUndoWorking)
{
    const State before = stateOf(*m_clip);
    auto processor = std::make_shared<TimingProcessor>(2.0f, 0, 0);
    // A tempo that is not a float fails after the change was opened.
    processor->setProperty(0, std::string("fast"), false);
    apply(timeSelection(1000, 2000), processor);
    auto failed = m_listener.eventsOf("failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "Variant::get: Invalid type exception.");
    EXPECT_TRUE(stateOf(*m_clip) == before);
    EXPECT_TRUE(m_clip->getUndoNames().empty());
    // False means there is no open change left to commit. If the failed task had left one open,
    // later edits would join it instead of making their own step.
    EXPECT_FALSE(m_clip->commitChange());

    // The next change opens and closes normally, and its undo step restores the content.
    velmor::Clipboard clipboard;
    // A cut without a frequency range is finished when the call returns and adds no task end, so
    // m_ends still fits the next apply().
    m_clip->cut(timeSelection(100, 200), clipboard, true);
    EXPECT_EQ(m_clip->getUndoNames().size(), 1u);
    m_clip->undo(1);
    EXPECT_TRUE(stateOf(*m_clip) == before);

    apply(timeSelection(1000, 2000), std::make_shared<ThrowingProcessor>());
    failed = m_listener.eventsOf("failed");
    // The listener keeps its events, so the failure of the first task is still at index 0.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[1].text, "processor broke");
    EXPECT_TRUE(stateOf(*m_clip) == before);
}

// The tempo is written to the clip before the bit depth is read, so the bad depth strikes when one
// property has already changed. Undoing the samples alone would leave 96 behind.
TEST_F(ApplyProcessorTaskTest, AFailureAfterTheTempoWasSetPutsTheOldPropertiesBack)
{
    m_clip->setProperty(AudioClip::tempoProperty, 120.0f, false);
    // A property the task has no business with, there to show that putting the old ones back does
    // not lose the others.
    m_clip->setProperty(4096, std::string("Title"), false);
    const State before = stateOf(*m_clip);
    auto processor = std::make_shared<TimingProcessor>(2.0f, 0, 0);
    processor->setProperty(0, 96.0f, false);
    // A bit depth that is not a number fails after the tempo was taken over.
    processor->setProperty(5, std::string("deep"), false);
    apply(timeSelection(1000, 2000), processor);
    ASSERT_EQ(m_listener.eventsOf("failed").size(), 1u);
    EXPECT_EQ(m_clip->getProperty<float>(AudioClip::tempoProperty, 0.0f), 120.0f);
    EXPECT_FALSE(m_clip->hasProperty(AudioClip::numberFormatProperty));
    EXPECT_TRUE(stateOf(*m_clip) == before);
    EXPECT_TRUE(m_clip->getUndoNames().empty());

    // A property the clip did not have before the change is gone again.
    m_clip->removeProperty(AudioClip::tempoProperty, false);
    const State withoutTempo = stateOf(*m_clip);
    // The processor still carries both settings, so this run fails at the same point. The tempo
    // must now be removed again, as there is no old value to write back.
    apply(timeSelection(1000, 2000), processor);
    EXPECT_FALSE(m_clip->hasProperty(AudioClip::tempoProperty));
    EXPECT_TRUE(stateOf(*m_clip) == withoutTempo);
}

// std::invalid_argument signals a programming error and its text means nothing to a user, so a
// general sentence replaces it. The std::runtime_error texts in the other tests pass through
// unchanged.
TEST_F(ApplyProcessorTaskTest, AnInternalErrorReachesTheUserAsASystemText)
{
    class BrokenProcessor : public BaseAudioProcessor
    {
    public:
        Signal32 process(const Signal32&, bool) override { throw std::invalid_argument("index out of range"); }
    };
    const State before = stateOf(*m_clip);
    apply(timeSelection(1000, 2000), std::make_shared<BrokenProcessor>());
    const auto failed = m_listener.eventsOf("failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "An unexpected error occurred.");
    EXPECT_TRUE(stateOf(*m_clip) == before);
}

TEST_F(ApplyProcessorTaskTest, AProcessorSetUpForOtherAudioIsRefused)
{
    auto processor = std::make_shared<TimingProcessor>(2.0f, 0, 0);
    // The clip runs at 44100 Hz. A processor already prepared for 48000 Hz would work with wrong
    // timing, so the task has to refuse it and not set it up anew.
    processor->setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0));
    const State before = stateOf(*m_clip);
    apply(timeSelection(1000, 2000), processor);
    const auto failed = m_listener.eventsOf("failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].text.find("sample rate"), std::string::npos);
    EXPECT_TRUE(stateOf(*m_clip) == before);
}

TEST_F(ApplyProcessorTaskTest, WithoutTemporaryFolderTheTaskFailsBeforeReading)
{
    // Points to a child folder that does not exist, so no temporary file can be created in it.
    m_folder.setFolder(m_folder.folder().child("missing"));
    // The clip has a format but no audio, and it gets its own listener so that the count of ends
    // starts at zero.
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(makeFormat(1));
    RecordingListener listener;
    clip->addListener(&listener);
    clip->startTask(std::make_shared<ApplyProcessorTask>(
        "Apply", clip, timeSelection(0, 10), std::make_shared<TimingProcessor>(1.0f, 0, 0), 2048, 1.0f, 1.0f));
    ASSERT_TRUE(listener.waitForEnds(1));
    const auto failed = listener.eventsOf("failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "Unable to write to temporary file. Please check your temporary file folder setting in "
                              "the Preferences (Edit menu)");
}

TEST_F(ApplyProcessorTaskTest, ASpectralCutKeepsTheLengthAndRecordsCutWithoutProcessorState)
{
    m_clip = makeClip(1, 44100.0, 44100, sine(1000.0, 44100.0));
    m_clip->addListener(&m_listener);
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 30000));
    Selection selection = timeSelection(10000, 20000);
    // The frequency range turns the cut into processing: the band is removed from the audio and no
    // time is taken out, so length and anchors stay.
    selection.m_hasFrequencyRange = true;
    selection.m_frequencyRange = velmor::types::Range<float>(800.0f, 1200.0f);
    velmor::Clipboard clipboard;
    m_clip->cut(selection, clipboard, true);
    // This cut starts two tasks, first the copy for the clipboard and then the removal. The copy
    // leaves no undo step, so the list below holds only the cut.
    ASSERT_TRUE(m_listener.waitForEnds(2));
    ASSERT_TRUE(m_listener.eventsOf("failed").empty());
    EXPECT_EQ(m_clip->getLength(), 44100);
    EXPECT_EQ(std::get<1>(anchorKeys(*m_clip)[0]), 30000);
    EXPECT_EQ(m_clip->getUndoNames(), (std::list<std::string>{"Cut"}));

    // The 1 kHz tone inside the band and the range is gone; outside the range it plays on.
    const Signal32 inside = readClip(*m_clip, 13000, 4000, 1);
    // The tone has an amplitude of 0.5 and so an RMS level of about 0.354. Both stretches keep
    // well away from the range ends, where the filter fades in and out.
    EXPECT_LT(inside.getRmsLevel(), 0.05f);
    const Signal32 outside = readClip(*m_clip, 25000, 4000, 1);
    EXPECT_GT(outside.getRmsLevel(), 0.3f);

    // The copy made first went to the clipboard through its completion callback.
    const auto completed = m_listener.eventsOf("completed");
    ASSERT_EQ(completed.size(), 2u);
    auto* copyTask = dynamic_cast<ApplyProcessorTask*>(completed[0].task.get());
    ASSERT_NE(copyTask, nullptr);
    // The finished copy is not on the clipboard yet. It gets there only when the completion
    // callback is called, here by the test, so the clipboard must still exist at that moment.
    EXPECT_FALSE(clipboard.m_content.holds<AudioClip>());
    copyTask->getCompletionCallback()();
    ASSERT_TRUE(clipboard.m_content.holds<AudioClip>());
    const AudioClip& copied = clipboard.m_content.getReference<AudioClip>();
    EXPECT_EQ(copied.getLength(), 10000);
    // Sample 3000 of the copy is sample 13000 of the clip, the same stretch that was found silent
    // there: the tone has moved to the copy.
    EXPECT_GT(readClip(copied, 3000, 4000, 1).getRmsLevel(), 0.3f);
}

TEST_F(ApplyProcessorTaskTest, TemporaryStorageFullPartwayLeavesTheClipAndItsUndo)
{
    m_clip = makeClip(1, 44100.0, 400000, rampValue);
    m_clip->addListener(&m_listener);
    velmor::Clipboard clipboard;
    // Leaves one finished step in the history, so the test can show that a failing task neither
    // removes nor damages earlier steps.
    m_clip->cut(timeSelection(100, 200), clipboard, true);
    m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 300000));
    const State before = stateOf(*m_clip);
    {
        // Room for about one block of the processed audio.
        FileSizeLimit limit(m_clip->getTemporaryManager()->getBytesUsed()[0].first + 300000);
        apply(timeSelection(1000, 390000), std::make_shared<TimingProcessor>(2.0f, 0, 0));
    }
    const auto failed = m_listener.eventsOf("failed");
    ASSERT_EQ(failed.size(), 1u);
    // Finding the text at position 0 means the message starts with it. The rest of the message is
    // left open.
    EXPECT_EQ(failed[0].text.rfind("Unable to write to temporary file.", 0), 0u) << failed[0].text;
    // Partway: well before the last of the 190 blocks.
    EXPECT_LT(m_listener.eventsOf("status").size(), 100u);
    EXPECT_TRUE(stateOf(*m_clip) == before);
    EXPECT_FALSE(m_clip->commitChange());
    EXPECT_EQ(m_clip->getUndoNames(), std::list<std::string>{"Cut"});
    m_clip->undo(1);
    // The cut took 100 samples, so getting back to 400000 shows that the older step still has its
    // audio.
    EXPECT_EQ(m_clip->getLength(), 400000);
}
