// The record page and its recorder on a stepped test device: takes land in the wizard's clip
// sample for sample, the input is open only while the page is shown, and leaving the page adds
// nothing but what was recorded. The gallery gets the standalone RecorderComponent while it
// waits for a pre-roll, and the TimerRecordSettingsComponent (CleaningWizardRecordPage is in the
// wizard's gallery).
#include "core/text/TimeString.h"
#include "model/content/Anchor.h"
#include "model/content/TemporaryAudio.h"
#include "tests/engine/RecordedDesktop.h"
#include "tests/engine/TimerScenes.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/model/content/ContentTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/wizard/WizardImportSupport.h"
#include "tests/wizard/WizardTestSupport.h"
#include "wizard/pages/CleaningWizardRecordPage.h"
#include "wizard/record/RecorderComponent.h"
#include "wizard/record/TimerRecordSettingsComponent.h"

#include <gtest/gtest.h>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;
using velmor::audio::RecordingState;

using namespace velmor::wizard;

using namespace zelvane::test;
using namespace wizardpages;

namespace
{
// Frames in one second at the only rate cdDevice() offers. It is 64 bits wide like the device's
// frame counter.
constexpr int64_t cdSecond = 44100;

/** A click as the button's own shortcut makes it, delivered. */
void press(juce::Button& button)
{
    // triggerClick() only posts the click, so without the pump the handler would not have run when
    // the caller looks at the result.
    button.triggerClick();
    pump(5);
}

// With a single rate, device frames and clip frames correspond one to one. The tests count on the
// 512-frame buffer: 20 cycles are 10240 frames.
TestDeviceConfig cdDevice()
{
    TestDeviceConfig config;
    config.rates = {44100.0};
    config.defaultBufferSize = 512;
    return config;
}

/** A wizard on a stepped CD-rate test device, its record page shown. */
struct RecordingWizard
{
    // The wizard keeps a plain pointer to the engine's audio object, so the engine is declared
    // first and is destroyed last.
    RecordingWizard() : engine(cdDevice()), wizard(services(engine))
    {
        wizard.setSize(800, 600);
        page = dynamic_cast<CleaningWizardRecordPage*>(wizard.findPage(record));
    }
    static CleaningWizard::Services services(TestEngine& engine)
    {
        CleaningWizard::Services s;
        s.audio = engine.io.get();
        s.wizardName = "Zelvane";
        return s;
    }
    // Enters the record page from the start page, going back there first if another page is shown.
    // This lets a test call show() again after leave() has moved on to the restoration page.
    bool show()
    {
        if (wizard.getCurrentPage()->getPageId() != start && !wizard.showPage(wizard.findPage(start)))
            return false;
        return wizard.showPage(page);
    }
    bool leave() { return wizard.showPage(wizard.findPage(restoration)); }
    RecorderComponent& recorder() { return page->getRecorder(); }
    // A timer recording is idle before it starts as well as after it ends. The frame floor tells
    // the two apart, so callers pass a frame by which recording has begun, and need a stop
    // condition that will end it.
    void cycleUntilIdle(int64_t atLeastFrames)
    {
        while (engine.device().getFrame() < atLeastFrames || engine.io->getRecordingState() != RecordingState::Idle)
            engine.cycle();
    }
    // Returns frames from up to but not including to, for the zero-based channel c. The block is
    // given all the clip's channels, as the reader fills them together.
    std::vector<float> clipChannel(int c, int64_t from, int64_t to)
    {
        auto reader = wizard.m_clip->createAudioReader(0);
        reader->setPosition(from);
        velmor::audio::Signal32 block(wizard.m_clip->getAudioFormat().getNumChannels(), static_cast<int>(to - from));
        reader->read(block);
        return std::vector<float>(block.getReadPointer(c), block.getReadPointer(c) + (to - from));
    }

    TestEngine engine;
    ScriptedWizard wizard;
    CleaningWizardRecordPage* page = nullptr;
};

std::vector<float> rampOf(int64_t from, int64_t to, int c)
{
    return samplesOf(rampSample, from, to, c);
}

/** A recorder whose questions are answered from a script. */
class ScriptedRecorder : public RecorderComponent
{
public:
    using RecorderComponent::RecorderComponent;
    bool askYesNo(const juce::String& title, const juce::String&) override
    {
        questions.push_back(title.toStdString());
        return yes;
    }
    bool askCropToSelection() override
    {
        questions.push_back("crop");
        return crop;
    }
    void showError(const juce::String& message) override { errors.push_back(message.toStdString()); }
    // Stands in for the modal dialog: an answer of 1 applies the settings as the dialog shows
    // them, any other value leaves them unapplied.
    int runTimerDialog(TimerRecordSettingsComponent& dialog) override
    {
        if (timerAnswer == 1)
            dialog.apply();
        return timerAnswer;
    }
    // Keeps the name the label had when the dialog would have opened, which is the proposed
    // numbering, and accepts it unchanged.
    int runLabelDialog(velmor::Anchor& label) override
    {
        labelTexts.push_back(label.getProperty<std::string>(velmor::Anchor::nameProperty));
        return 1;
    }
    // A null region is how the recorder learns that no space could be had for a take.
    std::shared_ptr<velmor::audio::TemporaryAudio> createTakeRegion() override
    {
        return noRoom ? nullptr : RecorderComponent::createTakeRegion();
    }
    bool yes = true;
    bool crop = false;
    bool noRoom = false;
    int timerAnswer = 0;
    std::vector<std::string> questions, errors, labelTexts;
};

std::shared_ptr<velmor::audio::AudioClip> cdClip()
{
    auto clip = std::make_shared<velmor::audio::AudioClip>();
    clip->setFormat(formatOf(2, 44100));
    return clip;
}

/** Records frames of the ramp through the recorder on the engine, from the device's position. */
void recordFrames(ScriptedRecorder& recorder, TestEngine& engine, int64_t frames)
{
    // Arming may open the device anew: the input is set on the device that records.
    press(recorder.recordButton());
    engine.device().setInputGenerator(rampInput);
    // Taken after arming, because a reopened device need not go on from the earlier frame count.
    const int64_t until = engine.device().getFrame() + frames;
    // The last block is cut to fit, so exactly the requested frames are fed: 1000 frames run as
    // 512 and then 488.
    while (engine.device().getFrame() < until)
        engine.cycle(static_cast<int>(std::min<int64_t>(512, until - engine.device().getFrame())));
    // Pausing leaves the take pending in the recorder. The caller decides its fate with commit(),
    // discardTake() or the clear button.
    press(recorder.pauseButton());
}
} // namespace

TEST(RecordPage, ALevelStartWithPreRollKeepsEveryFedSampleAndTheFirstTakeStartsTrackDetection)
{
    RecordingWizard w;
    ASSERT_TRUE(w.show());
    const LevelScene scene;
    w.engine.device().setInputGenerator(
        [&scene](float* const* channels, int numChannels, int n, int64_t frame)
        {
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < n; ++i)
                    channels[c][i] = scene(frame + i, c);
        });
    w.engine.io->m_timerRecordSettings = levelTimer();
    w.recorder().startTimerRecord();
    w.recorder().updateDisplay();
    EXPECT_EQ(w.recorder().stateLabel().getText(), "Timer record");
    w.cycleUntilIdle(scene.trigger);

    // The take begins two seconds before the trigger, which is the pre-roll, and ends three
    // seconds of silence after the last loud frame. The + 1 makes the end exclusive, so to - from
    // is the exact length.
    const int64_t from = scene.trigger - 2 * cdSecond;
    const int64_t to = scene.lastLoud + 1 + 3 * cdSecond;
    ASSERT_TRUE(w.leave());
    ASSERT_EQ(w.wizard.m_clip->getLength(), to - from);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(w.clipChannel(c, 0, to - from), samplesOf(scene, from, to, c)) << c;
    // Track detection is still running as a clip task when the page has been left. Its undo entry
    // is certain to be there only once the tasks have finished.
    ASSERT_TRUE(finishClipTasks(w.wizard));
    EXPECT_EQ(w.wizard.m_clip->getUndoNames(), (std::list<std::string>{"Record audio", "Automatic track splitting"}));
}

TEST(RecordPage, ATimerRecordingStartsAndStopsOnTheDeviceClock)
{
    RecordingWizard w;
    ASSERT_TRUE(w.show());
    w.engine.device().setInputGenerator(rampInput);
    auto& timer = w.engine.io->m_timerRecordSettings;
    timer.startMode = AudioIO::TimerStartMode::AfterDelay;
    // At 44100 frames a second, a delay of 1.0 s and a duration of 0.5 s select device frames
    // 44100 up to 66150, which makes 22050 frames in the clip.
    timer.startDelay = 1.0;
    timer.stopMode = AudioIO::TimerStopMode::AfterDuration;
    timer.stopDuration = 0.5;
    w.recorder().startTimerRecord();
    // Frame 88200 lies beyond the expected end at 66150, so the idle state during the delay cannot
    // end the loop early.
    w.cycleUntilIdle(2 * cdSecond);
    ASSERT_TRUE(w.leave());
    ASSERT_EQ(w.wizard.m_clip->getLength(), cdSecond / 2);
    EXPECT_EQ(w.clipChannel(0, 0, cdSecond / 2), rampOf(cdSecond, cdSecond * 3 / 2, 0));
    EXPECT_EQ(w.clipChannel(1, 0, cdSecond / 2), rampOf(cdSecond, cdSecond * 3 / 2, 1));
}

TEST(RecordPage, TheInputIsOpenOnlyWhileThePageIsShown)
{
    // Set up ahead of the wizard, so that a screen saver request made while the wizard is being
    // built would be seen too.
    const DesktopScope desktop;
    RecordingWizard w;
    EXPECT_EQ(w.engine.io->getInputFormat().getNumChannels(), 0) << "armed before the page was shown";
    EXPECT_TRUE(desktop.desktop->screenSaver().empty());
    ASSERT_TRUE(w.show());
    EXPECT_EQ(w.engine.io->getInputFormat().getNumChannels(), 2);
    ASSERT_TRUE(w.leave());
    EXPECT_EQ(w.engine.io->getInputFormat().getNumChannels(), 0);
    ASSERT_FALSE(desktop.desktop->screenSaver().empty());
    // The last request counts: true means the screen saver was allowed again on leaving.
    EXPECT_TRUE(desktop.desktop->screenSaver().back()) << "the screen saver stays off after the page";
}

TEST(RecordPage, LeavingWithoutATakeAddsNothingAndALaterTakeIsSetApartByOneSplit)
{
    RecordingWizard w;
    ASSERT_TRUE(w.show());
    w.engine.device().setInputGenerator(rampInput);
    press(w.recorder().recordButton());
    for (int i = 0; i < 20; ++i)
        w.engine.cycle();
    ASSERT_TRUE(w.leave());
    const int64_t first = w.wizard.m_clip->getLength();
    ASSERT_EQ(first, 20 * 512);
    ASSERT_TRUE(finishClipTasks(w.wizard));
    // Counted after detection has finished, so that a late anchor cannot be mistaken for one added
    // by the empty visits.
    const auto anchorsAfterFirst = w.wizard.m_clip->getAnchorList().size();

    // Two visits without recording leave the clip as it was.
    for (int visit = 0; visit < 2; ++visit)
    {
        ASSERT_TRUE(w.show());
        ASSERT_TRUE(w.leave());
    }
    EXPECT_EQ(w.wizard.m_clip->getLength(), first);
    EXPECT_EQ(w.wizard.m_clip->getAnchorList().size(), anchorsAfterFirst);

    ASSERT_TRUE(w.show());
    press(w.recorder().recordButton());
    for (int i = 0; i < 10; ++i)
        w.engine.cycle();
    // Taken while the second take is still pending. Leaving commits it, and the take and its split
    // together may add one step only.
    const auto undoSteps = w.wizard.m_clip->getUndoNames().size();
    ASSERT_TRUE(w.leave());
    EXPECT_EQ(w.wizard.m_clip->getLength(), first + 10 * 512);
    const auto splits = w.wizard.m_clip->getAnchorList({velmor::AnchorType::trackSplit});
    ASSERT_FALSE(splits.empty());
    // The split sits where the second take begins, at 20 * 512 = 10240, while the clip now ends at
    // 15360.
    EXPECT_EQ(splits.back()->m_position, first);
    EXPECT_EQ(w.wizard.m_clip->getUndoNames().size(), undoSteps + 1) << "the split has no undo step of its own";
    EXPECT_EQ(w.wizard.m_clip->getNumOfRunningTasks(), 0) << "the detection runs only after the first take";
}

TEST(Recorder, WithoutRoomForATakeNothingRunsAndTheDisplayStaysPaused)
{
    TestEngine engine(cdDevice());
    auto clip = cdClip();
    ScriptedRecorder recorder(engine.io.get(), nullptr, clip);
    recorder.noRoom = true;
    // Arming fails at createTakeRegion(), so the button must fall back to its off state and the
    // engine must never leave Idle.
    press(recorder.recordButton());
    engine.cycle();
    recorder.updateDisplay();
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0], "Unable to create new audio segment.");
    EXPECT_EQ(engine.io->getRecordingState(), RecordingState::Idle);
    EXPECT_EQ(recorder.stateLabel().getText(), "Paused");
    EXPECT_FALSE(recorder.recordButton().getToggleState());
}

TEST(Recorder, PreRollTextsAndARangeBeforeTheClipStart)
{
    TestEngine engine(cdDevice());
    auto clip = cdClip();
    ScriptedRecorder recorder(engine.io.get(), nullptr, clip);
    // A leading number counts even with text after it, so "2 s" gives 2. Empty text and text
    // without a number give 0, and a negative value is raised to 0.
    const std::pair<const char*, double> texts[] = {{"No pre-roll", 0.0}, {"", 0.0},    {"4.5", 4.5}, {"-3", 0.0},
                                                    {"abc", 0.0},         {"2 s", 2.0}, {"10", 10.0}};
    for (const auto& [text, seconds] : texts)
    {
        recorder.preRollChoice().setText(text, juce::dontSendNotification);
        EXPECT_DOUBLE_EQ(recorder.getPreRollSeconds(), seconds) << text;
    }
    // Five seconds of pre-roll at one second into the clip reach back only to its start.
    recordFrames(recorder, engine, cdSecond);
    recorder.commit(false);
    // Only 22050 frames lie before this position, fewer than the pre-roll asks for. Arming must
    // still succeed without an error.
    recorder.m_insertPosition = cdSecond / 2;
    recorder.preRollChoice().setText("5", juce::dontSendNotification);
    EXPECT_TRUE(recorder.armForRecord());
    EXPECT_TRUE(recorder.errors.empty());
    // armForRecord() leaves a take open, which is dropped here so that nothing is pending when the
    // recorder goes.
    recorder.discardTake();
}

TEST(Recorder, ThePreRollPlaysItsSecondsOfTheClipRightBeforeTheInsertPosition)
{
    TestEngine engine(cdDevice());
    auto clip = cdClip();
    ScriptedRecorder recorder(engine.io.get(), nullptr, clip);
    // The ramp's value depends on the frame, so each clip sample tells which position it came
    // from. That is what lets the played samples be traced back below.
    recordFrames(recorder, engine, 3 * cdSecond);
    recorder.commit(false);
    ASSERT_EQ(clip->getLength(), 3 * cdSecond);
    recorder.m_insertPosition = clip->getLength();
    recorder.preRollChoice().setText("2", juce::dontSendNotification);
    // Silent input, so that whatever reaches the output is the pre-roll.
    engine.device().setInputGenerator({});
    // Arming may open the device anew: the capture starts on the device that plays.
    press(recorder.recordButton());
    engine.device().startCapture();
    // 132300 / 512 rounds down to 258 cycles, or 132096 frames. That is well past the 88200 frames
    // of pre-roll, so playing on too long would show up as well.
    for (int i = 0; i < 3 * cdSecond / 512; ++i)
        engine.cycle();

    std::vector<float> played;
    // Dropping zeros removes the silence around the pre-roll, whatever its length. It works
    // because the ramp samples expected here are not zero; a gap inside the pre-roll shows as a
    // wrong count or order.
    for (const float sample : engine.device().getCapture().at(0))
        if (sample != 0.0f)
            played.push_back(sample);
    // The clip's last two seconds before the insert position, each sample once and in order.
    EXPECT_EQ(played.size(), static_cast<std::size_t>(2 * cdSecond));
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(rampFrameOf(played.front()), cdSecond);
    // Mismatches are added up instead of being checked one by one, so a shift by one sample gives
    // a single failure and not 88200.
    std::size_t misplaced = 0;
    for (std::size_t i = 0; i < played.size(); ++i)
        misplaced += played[i] != rampSample(cdSecond + int64_t(i), 0) ? 1 : 0;
    EXPECT_EQ(misplaced, 0u);
    // Once the pre-roll has played out, the recorder has gone on into recording by itself.
    EXPECT_EQ(engine.io->getRecordingState(), RecordingState::Recording);
    press(recorder.pauseButton());
    recorder.discardTake();
}

TEST(Recorder, LabelsAreNumberedAcrossTheClipAndAClearedTakeLeavesNone)
{
    TestEngine engine(cdDevice());
    auto clip = cdClip();
    ScriptedRecorder recorder(engine.io.get(), nullptr, clip);
    recorder.setVisible(true);
    recordFrames(recorder, engine, 1000);
    press(recorder.addLabelButton());
    // The scripted answer is yes by default, so the take and its label are dropped after the one
    // question.
    press(recorder.clearButton());
    EXPECT_EQ(recorder.questions, std::vector<std::string>{"Are you sure?"});
    EXPECT_TRUE(recorder.getLabels().getAnchorList().empty());

    recordFrames(recorder, engine, 2000);
    press(recorder.addLabelButton());
    recorder.m_insertPosition = 0;
    recorder.commit(false);
    const auto labels = clip->getAnchorList({velmor::AnchorType::label});
    ASSERT_EQ(labels.size(), 1u) << "the cleared take's label came along";
    // The button was pressed after all 2000 frames and the take goes in at 0, so the label lands
    // at 2000, the end of the take.
    EXPECT_EQ(labels[0]->m_position, 2000);
    // The cleared label does not use up its number, so the second take proposes "Label 1" again.
    EXPECT_EQ(recorder.labelTexts, (std::vector<std::string>{"Label 1", "Label 1"}));

    recordFrames(recorder, engine, 500);
    press(recorder.addLabelButton());
    // The count includes labels already committed to the clip, not just those of the current take.
    EXPECT_EQ(recorder.labelTexts.back(), "Label 2");
    recorder.discardTake();
}

TEST(Recorder, OverwriteReplacesTheTakesLengthOrCropsToTheSelection)
{
    struct Case
    {
        const char* name;
        velmor::types::Range<long long> selection;
        bool crop;
        int64_t length;   // of the clip afterwards
        int64_t rampFrom; // where the take's ramp begins in the clip
        bool asked;
    };
    // The clip holds 4000 silent frames; the take is 1000 ramp frames put at 1000.
    const Case cases[] = {
        {"no selection", {1000, 1000}, false, 4000, 1000, false},
        {"selection longer than the take", {1000, 2500}, false, 4000, 1000, false},
        {"shorter selection, not cropped", {1000, 1400}, false, 4000, 1000, true},
        {"shorter selection, cropped", {1000, 1400}, true, 4000 - 400 + 400, 1000, true},
    };
    for (const auto& c : cases)
    {
        TestEngine engine(cdDevice());
        auto clip = cdClip();
        {
            // A recorder of its own lays down the silent base and is gone before the one under
            // test is made. Silence makes each ramp sample found later attributable to the take.
            ScriptedRecorder silence(engine.io.get(), nullptr, clip);
            engine.device().setInputGenerator(nullptr);
            press(silence.recordButton());
            // Blocks of 100 frames divide 4000 evenly, so the base comes out at exactly 4000;
            // blocks of 512 would run past it to 4096.
            while (engine.io->m_recordedSamples.load() < 4000)
                engine.cycle(100);
            silence.commit(false);
        }
        ASSERT_EQ(clip->getLength(), 4000) << c.name;
        ScriptedRecorder recorder(engine.io.get(), nullptr, clip);
        recorder.crop = c.crop;
        recordFrames(recorder, engine, 1000);
        recorder.m_insertPosition = 1000;
        recorder.m_selection = c.selection;
        recorder.commit(true);
        EXPECT_EQ(!recorder.questions.empty(), c.asked) << c.name;
        const int64_t kept = c.crop ? c.selection.end - c.selection.start : 1000;
        // When cropped, the 400 selected frames give way to 400 of the take, so the length is 4000
        // - 400 + 400. That equals the uncropped length, so only the samples checked below tell
        // the cases apart.
        EXPECT_EQ(clip->getLength(), c.crop ? 4000 - (c.selection.end - 1000) + kept : 4000) << c.name;
        auto reader = clip->createAudioReader(0);
        velmor::audio::Signal32 block(2, static_cast<int>(clip->getLength()));
        reader->read(block);
        // recordFrames() stops the device right at the end of the take, so the take's first frame
        // lies 1000 before the current one.
        const int64_t takeStart = engine.device().getFrame() - 1000;
        for (int64_t i = 0; i < kept; ++i)
            ASSERT_EQ(block.getReadPointer(0)[1000 + i], rampSample(takeStart + i, 0)) << c.name << " " << i;
        // The first frame after the take must still be silent: index 2000 for a whole take, 1400
        // for a cropped one. A replacement one frame too long would fail here.
        EXPECT_EQ(block.getReadPointer(0)[1000 + kept], 0.0f) << c.name;
        EXPECT_EQ(clip->getUndoNames().back(), "Record audio") << c.name;
    }
}

TEST(Recorder, CommitWithoutATakeAddsNoUndoStep)
{
    TestEngine engine(cdDevice());
    auto clip = cdClip();
    ScriptedRecorder recorder(engine.io.get(), nullptr, clip);
    // Nothing has been recorded yet. The third commit is equally empty, because the second has
    // already handed its take over, so a single undo step remains.
    recorder.commit(false);
    recordFrames(recorder, engine, 300);
    recorder.commit(false);
    recorder.commit(false);
    EXPECT_EQ(clip->getUndoNames().size(), 1u);
    EXPECT_EQ(clip->getLength(), 300);
}

TEST(TimerRecordSettings, ShowsAndAppliesTheEnginesSettings)
{
    TestEngine engine(cdDevice());
    struct Shown
    {
        double delay;
        const char* minutes;
        const char* seconds;
    };
    // The delay is rounded to whole seconds before it is split, so 75.4 gives 1:15 and 75.5 gives
    // 1:16. A half goes to the even second, which is why 74.5 shows as 1:14.
    for (const auto& s : {Shown{10.0, "0", "10"}, Shown{75.4, "1", "15"}, Shown{75.5, "1", "16"},
                          Shown{74.5, "1", "14"}, Shown{600.0, "10", "0"}})
    {
        engine.io->m_timerRecordSettings.startDelay = s.delay;
        TimerRecordSettingsComponent dialog(engine.io.get());
        EXPECT_EQ(dialog.startMinutes().getText(), s.minutes) << s.delay;
        EXPECT_EQ(dialog.startSeconds().getText(), s.seconds) << s.delay;
    }

    // Starts again from the defaults, since the loop above left its last delay in the engine. The
    // pre-roll is set apart to see whether applying the dialog keeps it.
    engine.io->m_timerRecordSettings = AudioIO::TimerRecordSettings{};
    engine.io->m_timerRecordSettings.preRoll = 2.0;
    TimerRecordSettingsComponent dialog(engine.io.get());
    EXPECT_EQ(dialog.silenceDuration().getText(), "5.0");
    dialog.startToggle(AudioIO::TimerStartMode::OnInputLevel).setToggleState(true, juce::sendNotificationSync);
    dialog.stopToggle(AudioIO::TimerStopMode::OnSilence).setToggleState(true, juce::sendNotificationSync);
    dialog.startMinutes().setText("1");
    // Trailing text is ignored and seconds may exceed 59: 1 minute and 90 seconds are applied as
    // 150.
    dialog.startSeconds().setText("90x");
    // Empty text and text without a number both count as zero, which gives a stop duration of 0.
    dialog.stopMinutes().setText("");
    dialog.stopSeconds().setText("abc");
    // Fractions are not all kept: 2.5 is applied as 2.0, and the threshold of -20.04 below as
    // -20.0.
    dialog.silenceDuration().setText("2.5");
    dialog.threshold().setValue(-20.04);
    // The edits stay in the dialog until apply(), so the engine's value must be the same after
    // Cancel. The same dialog is then applied, which shows that the edits were there all along.
    const auto before = engine.io->m_timerRecordSettings.startDelay;
    press(dialog.cancelButton());
    EXPECT_EQ(engine.io->m_timerRecordSettings.startDelay, before) << "Cancel wrote the settings";
    dialog.apply();
    const auto& applied = engine.io->m_timerRecordSettings;
    EXPECT_EQ(applied.startMode, AudioIO::TimerStartMode::OnInputLevel);
    EXPECT_EQ(applied.stopMode, AudioIO::TimerStopMode::OnSilence);
    EXPECT_EQ(applied.startDelay, 150.0);
    EXPECT_EQ(applied.stopDuration, 0.0);
    EXPECT_EQ(applied.silenceDuration, 2.0);
    EXPECT_FLOAT_EQ(applied.threshold, -20.0f);
    EXPECT_EQ(applied.preRoll, 2.0) << "the level start's pre-roll is kept";
}

TEST(RecorderGallery, StandaloneRecorderCountingDownItsPreRollAndTheTimerDialog)
{
    TestEngine engine(cdDevice());
    auto clip = cdClip();
    ScriptedRecorder recorder(engine.io.get(), nullptr, clip);
    recordFrames(recorder, engine, 3 * cdSecond);
    recorder.commit(false);
    recorder.m_insertPosition = clip->getLength();
    recorder.preRollChoice().setText("2", juce::dontSendNotification);
    press(recorder.recordButton());
    // 40 blocks are 20480 frames, about 0.464 s, which leaves 1.536 s of the two seconds. The
    // display is refreshed by hand, so the text belongs to exactly this frame.
    for (int i = 0; i < 40; ++i)
        engine.cycle();
    recorder.updateDisplay();
    EXPECT_EQ(recorder.stateLabel().getText(), "Pre-roll");
    // 2 s less the 40 blocks of 512 frames that have passed.
    EXPECT_EQ(recorder.timeLabel().getText(), "-00:00:01:536");
    EXPECT_EQ(recorder.timeLabel().findColour(juce::Label::textColourId), juce::Colour(0xffff6060));
    writeShot(recorder, "wizard-recorder-pre-roll");
    recorder.discardTake();

    engine.io->m_timerRecordSettings.startMode = AudioIO::TimerStartMode::OnInputLevel;
    engine.io->m_timerRecordSettings.stopMode = AudioIO::TimerStopMode::OnSilence;
    TimerRecordSettingsComponent dialog(engine.io.get());
    writeShot(dialog, "wizard-timer-record-settings");
}

namespace
{
// check() passes this counter on with each condition, and the test hands the same one to the
// helper that runs the body in a new process. Both must use the same variable for failures to be
// reported.
int diskFullFailures = 0;

void check(bool condition, const std::string& what)
{
    checkInChild(condition, what, diskFullFailures);
}

/** A take into a clip whose temporary files may not grow past 1 MB, as on a full disk. */
void recordATakeUntilTheDiskIsFull()
{
    // Comes first, so that the limit already holds when the take's files are created.
    limitFileSizes(1000000);

    const DesktopScope alerts;
    TestEngine engine(cdDevice());
    auto clip = cdClip();
    ScriptedRecorder recorder(engine.io.get(), nullptr, clip);
    // Calls the handler directly instead of posting a click. No cycle has run before the input is
    // set, so the take starts at ramp frame 0, as the comparison at the end expects.
    recorder.buttonClicked(&recorder.recordButton());
    engine.device().setInputGenerator(rampInput);
    int cycles = 0;
    // The cap of 400 cycles ends the loop even if the recording never stops; the next check then
    // reports it.
    for (; cycles < 400 && engine.io->getRecordingState() == RecordingState::Recording; ++cycles)
        engine.cycle();
    check(engine.io->getRecordingState() == RecordingState::Idle, "the full disk stops the take");
    const int64_t stored = engine.io->m_recordedSamples.load();
    // Less was stored than was fed, which shows that the limit really was reached during the take
    // and not after it.
    check(stored > 0 && stored < int64_t(cycles) * 512, "part of the take reached the file");
    check(alerts.desktop->alerts().size() == 1, "the user is told once");

    recorder.commit(false);
    check(recorder.errors.empty(), "the commit keeps what was stored without another error");
    check(clip->getLength() == stored,
          "the clip holds the stored take: " + std::to_string(clip->getLength()) + " of " + std::to_string(stored));
    auto reader = clip->createAudioReader(0);
    velmor::audio::Signal32 block(2, static_cast<int>(stored));
    reader->read(block);
    // Gathered into one flag, so the child reports one result instead of one for every sample.
    bool exact = true;
    for (int c = 0; c < 2; ++c)
        for (int64_t i = 0; i < stored; ++i)
            exact = exact && block.getReadPointer(c)[i] == rampSample(i, c);
    check(exact, "the stored take reads back exactly");
    check(clip->getUndoNames().size() == 1, "one undo step");
}
} // namespace

// A disk that fills during a take: the take stops, the user is told, and everything that reached
// the disk is put into the clip.
TEST(Recorder, AFullDiskKeepsTheStoredTakeAndSaysSo)
{
    TemporaryFolderScope folder;
    // The size limit applies to a whole process, so the body runs in one of its own and the other
    // tests can write files as usual.
    expectCleanRunInNewProcess(recordATakeUntilTheDiskIsFull, diskFullFailures);
}

namespace
{
/** What the engine reports of lost input. */
class LossListener : public AudioIO::Listener
{
public:
    void playbackStateChanged(std::shared_ptr<velmor::audio::BaseAudioReader>, PlaybackState) override {}
    void recordingInputLost(std::shared_ptr<velmor::audio::BaseAudioWriter>, int64_t position, int64_t frames) override
    {
        // One entry for each report, so the test can tell a single gap of ten blocks from ten
        // separate gaps.
        losses.emplace_back(position, frames);
    }
    std::vector<std::pair<int64_t, int64_t>> losses;
};
} // namespace

// Input dropped while the writer falls behind: the page says where and how much while the take
// goes on, and the task log keeps it after the page is left.
TEST(RecordPage, LostInputIsShownWithPlaceAndLengthWhileTheTakeGoesOnAndStaysInTheLog)
{
    const DesktopScope desktop;
    RecordingWizard w;
    ASSERT_TRUE(w.show());
    LossListener engineSays;
    w.engine.io->addListener(&engineSays);
    w.engine.device().setInputGenerator(rampInput);
    press(w.recorder().recordButton());
    for (int i = 0; i < 20; ++i)
        w.engine.cycle();
    EXPECT_FALSE(w.recorder().warningLabel().isVisible());
    const int64_t recordedBefore = w.engine.io->m_recordedSamples.load();
    ASSERT_EQ(recordedBefore, 20 * 512);

    // The writer stands still while the device goes on, until its input has nowhere to go.
    const int64_t overflowFrom = w.engine.device().getFrame();
    int64_t firstLost = -1;
    // step() runs the device alone, while cycle() also lets the writer work, so the input piles up
    // here. The bound of 200 seconds ends the loop if nothing is ever lost.
    while (w.engine.io->getLostInputFrames() == 0 && w.engine.device().getFrame() < overflowFrom + 200 * cdSecond)
    {
        // Noted before each step, so after the loop it holds the first frame of the block that
        // found no room.
        firstLost = w.engine.device().getFrame();
        w.engine.device().step();
    }
    ASSERT_GT(w.engine.io->getLostInputFrames(), 0);
    // With the block that ended the loop this makes ten, each lost whole: 5120 frames.
    for (int i = 0; i < 9; ++i)
        w.engine.device().step();
    const int64_t lost = w.engine.io->getLostInputFrames();
    ASSERT_EQ(lost, 10 * 512);
    // The writer catches up; the input after the gap says where the gap is.
    w.engine.io->runWriterStep();
    for (int i = 0; i < 3; ++i)
        w.engine.cycle();
    ASSERT_EQ(w.engine.io->getLostInputFrames(), lost);

    ASSERT_EQ(engineSays.losses.size(), 1u);
    // The position counts from the start of the take: the 10240 frames recorded before the writer
    // stopped, plus those still accepted until the first lost block. If 100 blocks had been
    // accepted, it would be 10240 + 51200 = 61440.
    EXPECT_EQ(engineSays.losses[0], std::make_pair(recordedBefore + firstLost - overflowFrom, lost));
    EXPECT_EQ(w.engine.io->getRecordingState(), RecordingState::Recording) << "the take goes on";
    w.recorder().updateDisplay();
    EXPECT_EQ(w.recorder().stateLabel().getText(), "Recording");

    const auto place = velmor::TimeString::format(recordedBefore + firstLost - overflowFrom, 44100.0, {0, 120.0, 4});
    // 5120 / 44100 with three decimals reads "0.116 s".
    const auto expected = "Input was lost at " + place + " of the take: " + juce::String(lost / 44100.0, 3) +
                          " s are missing from the recording, which goes on.";
    EXPECT_TRUE(w.recorder().warningLabel().isVisible());
    EXPECT_EQ(w.recorder().warningLabel().getText(), expected);
    EXPECT_TRUE(w.recorder().getLocalBounds().contains(w.recorder().warningLabel().getBounds()));
    // Counts the matching entries instead of just looking for one, so a warning logged again on
    // leaving the page would show as 2.
    const auto logged = [&w, &expected]
    {
        int found = 0;
        for (const auto& entry : w.wizard.getLogEntries())
            if (entry.type == LoggingWizard::warning && entry.text == "Recording" && entry.detail == expected)
                ++found;
        return found;
    };
    EXPECT_EQ(logged(), 1);

    // The listener is a local declared after the wizard and is destroyed before it, so it is taken
    // off the engine first.
    w.engine.io->removeListener(&engineSays);
    ASSERT_TRUE(w.leave());
    EXPECT_EQ(logged(), 1) << "the log keeps it after the take";
    EXPECT_FALSE(w.recorder().warningLabel().isVisible()) << "the warning went with its take";
}
