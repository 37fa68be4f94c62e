/*
 * Drives the two noise reduction panels, the full one and the light one, with synthetic mouse and
 * keyboard input and checks what reaches the parameters, the undo history and the widgets. A test
 * builds a processor, starts its preset handling, puts a panel on it and then acts on the panel;
 * dispatchPending() has to run between an action and its checks, so that queued updates arrive.
 * Noise goes straight into the processor, past the panel. File dialogs and warnings are replaced
 * by callbacks on the panel or its header bar, so no window waits for an answer.
 */
#include "processors/restoration/DuVirurUI.h"
#include "processors/restoration/DuVirurLightProcessor.h"
#include "processors/restoration/DuVirurLightUI.h"
#include "processors/restoration/DuVirurProcessor.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/restoration/DenoiseTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zelvane::test;
using velmor::audio::DuVirurLightProcessor;
using velmor::audio::DuVirurLightUI;
using velmor::audio::DuVirurProcessor;
using velmor::audio::DuVirurUI;
using velmor::audio::NoiseProfilePanel;
using Z = velmor::audio::Zuvazero;

namespace
{
/** The warnings the header bar would have shown. */
struct WarningLog
{
    explicit WarningLog(NoiseProfilePanel& panel)
    {
        // The callback keeps a pointer to this log, so a warning may be raised only while the log
        // exists.
        panel.getHeaderBar()->showWarning = [this](const juce::String& title, const juce::String& message)
        { messages.add(title + ": " + message); };
    }
    juce::StringArray messages;
};

/** Makes the panel's file dialog answer with the file. */
void answerDialogsWith(NoiseProfilePanel& panel, const juce::File& file)
{
    // The file is captured by value because the callback outlives this call. It answers at once,
    // on the caller's stack, so a test can check the outcome right after the menu command. The
    // bool is ignored, which lets one answer serve both saving and loading.
    panel.chooseProfileFile = [file](bool, std::function<void(const juce::File&)> done) { done(file); };
}

// The tests below tie the values to the panel: at 0 the adaptive group is active, 1 is a profile
// in use, 2 is learning and 3 is the profile with the dynamic button on.
float mode(const velmor::audio::BaseAudioProcessor& p)
{
    return p.getParameterValue(Z::noiseProfileMode);
}

// The seed is 100 plus the block number, so the blocks differ from each other while every call
// repeats the same sequence. The channel count is read from the processor's input format, so the
// callers here set a format first.
void feedNoise(velmor::audio::BaseAudioProcessor& p, int blocks, float rms = 0.01f)
{
    for (int block = 0; block < blocks; ++block)
        p.process(whiteNoise(p.getInputFormat().getNumChannels(), 1024, rms, 100u + static_cast<unsigned>(block)),
                  false);
}
} // namespace

TEST(DuVirurUI, BothPanelsOpenWithoutChangingTheirProcessors)
{
    DuVirurProcessor full;
    // Set before preset handling starts and before the logs are attached, so these three changes
    // appear neither in the undo count nor in the events checked at the end.
    full.setParameterValue(Z::reduction, -6.5f, nullptr, false);
    full.setParameterValue(Z::noiseProfileMode, 3.0f, nullptr, false);
    full.setParameterValue(Z::emphasis, 1.0f, nullptr, false);
    full.initializePresetHandling(&full);
    DuVirurLightProcessor light;
    light.initializePresetHandling(&light);
    ProcessorEventLog fullLog(full);
    ProcessorEventLog lightLog(light);
    {
        // The panels live in an inner scope: the checks after it cover closing them as well as
        // opening them.
        auto panel = full.createUserInterface();
        auto& ui = dynamic_cast<DuVirurUI&>(*panel);
        EXPECT_EQ(ui.getWidth(), DuVirurUI::defaultWidth);
        EXPECT_EQ(ui.getHeight(), DuVirurUI::defaultHeight);
        EXPECT_NEAR(ui.getReductionSlider().getValue(), -6.5, 1e-6);
        // Mode 3 shows as two pressed buttons, On and Dynamic, with the profile group active and
        // the adaptation slider disabled.
        EXPECT_TRUE(ui.getOnButton().getToggleState());
        EXPECT_TRUE(ui.getDynamicButton().getToggleState());
        EXPECT_FALSE(ui.getLearnButton().getToggleState());
        EXPECT_TRUE(ui.getProfileGroup().getState());
        EXPECT_FALSE(ui.getAdaptiveGroup().getState());
        EXPECT_FALSE(ui.getAdaptationSlider().isEnabled());
        // Four bands because emphasis was set to 1 above; the light panel below, whose emphasis
        // was not touched, has none.
        EXPECT_EQ(ui.getSpectrumView().bands.size(), 4u);
        // No format yet: the view reaches 24 kHz.
        EXPECT_EQ(ui.getSpectrumView().frequencyRange.end, 24000.0f);
        auto lightPanel = light.createUserInterface();
        auto& lightUi = dynamic_cast<DuVirurLightUI&>(*lightPanel);
        EXPECT_EQ(lightUi.getWidth(), DuVirurLightUI::defaultWidth);
        EXPECT_EQ(lightUi.getHeight(), DuVirurLightUI::defaultHeight);
        EXPECT_FALSE(lightUi.getLearnButton().getToggleState());
        EXPECT_TRUE(lightUi.getSpectrumView().bands.empty());
        // Runs whatever the panels queued while opening. Without it a late write to a parameter
        // would escape the two logs.
        dispatchPending();
    }
    EXPECT_TRUE(fullLog.m_events.empty());
    EXPECT_TRUE(lightLog.m_events.empty());
    EXPECT_EQ(full.getNumUndoSteps(), 0);
    EXPECT_EQ(light.getNumUndoSteps(), 0);
}

// The road a user takes: learn the noise of a lead-in, apply it, turn the reduction, change
// their mind. Each click and the drag are one undo step; undo brings the knob back.
TEST(DuVirurUI, LearnThenAReductionDragThenUndo)
{
    DuVirurProcessor processor;
    ASSERT_TRUE(processor.setFormat(denoiseFormat(2), denoiseFormat(2)));
    processor.initializePresetHandling(&processor);
    DuVirurUI panel(&processor);
    // Declared after the panel, so it is destroyed before the panel it refers to.
    OnScreen shown(panel);

    clickOn(panel.getLearnButton());
    dispatchPending();
    EXPECT_EQ(mode(processor), 2.0f);
    EXPECT_TRUE(panel.getLearnButton().getToggleState());
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    // 50 blocks of 1024 samples, 51200 per channel, arrive while the mode is 2. The profile is
    // asserted after the click on On has ended the learning.
    feedNoise(processor, 50);

    clickOn(panel.getOnButton());
    dispatchPending();
    EXPECT_EQ(mode(processor), 1.0f);
    EXPECT_TRUE(panel.getOnButton().getToggleState());
    EXPECT_FALSE(panel.getLearnButton().getToggleState());
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    ASSERT_TRUE(processor.hasNoiseProfile());

    // The live display shows the spectrum and the thresholds of the learned noise.
    feedNoise(processor, 4);
    // Called directly, so the curves are refreshed now and the test does not wait for a timer.
    panel.timerCallback();
    EXPECT_TRUE(panel.getSpectrumView().hasCurve(0));
    EXPECT_TRUE(panel.getSpectrumView().hasCurve(1));

    auto& knob = panel.getReductionSlider();
    // Fixed before the press; all later positions are offsets from this point.
    const auto centre = knob.getLocalBounds().getCentre();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    moveMouseTo(knob, centre);
    sendMouse(knob, centre, left);
    // Fifteen moves of 4 pixels with the button held, from 4 up to 60. The release that follows is
    // at the last position with no button set, so it adds no movement of its own.
    for (int dy = 4; dy <= 60; dy += 4)
        sendMouse(knob, centre.translated(0, -dy), left);
    sendMouse(knob, centre.translated(0, -60), {});
    dispatchPending();
    // Kept so that redo can be compared with the exact value. The gain per pixel is not fixed by
    // the test, only that dragging upwards from 0 passes 0.5.
    const float dragged = processor.getParameterValue(Z::reduction);
    EXPECT_GT(dragged, 0.5f);
    // Learn, On and the drag: the fifteen moves together count as one step.
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // Takes back the drag alone, so the mode set by the earlier click must still be 1.
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Z::reduction), 0.0f);
    EXPECT_NEAR(knob.getValue(), 0.0, 1e-6);
    EXPECT_EQ(mode(processor), 1.0f);
    EXPECT_TRUE(panel.getOnButton().getToggleState());
    // The undo step carried the profile of that moment.
    EXPECT_TRUE(processor.hasNoiseProfile());
    processor.redo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Z::reduction), dragged);
}

// Loading from the header menu: an unreadable or damaged file is reported, nothing is thrown
// through the menu and the profile in use stays; a good file is taken without a message.
TEST(DuVirurUI, ProfileFilesFromTheMenu)
{
    ScratchFolder scratch;
    DuVirurProcessor processor;
    ASSERT_TRUE(processor.setFormat(denoiseFormat(1), denoiseFormat(1)));
    learnNoise(processor);
    processor.initializePresetHandling(&processor);
    DuVirurUI panel(&processor);
    WarningLog warnings(panel);
    auto& header = *panel.getHeaderBar();
    // A snapshot from before the first load. The comparisons below are by content, so they hold
    // whichever object the processor hands out later.
    const auto learned = processor.copyNoiseProfile();

    // Eleven bytes, while a histogram header alone takes 28: 8 for the tag, three 32-bit integers
    // and a double.
    writeBytes(fileIn(scratch, "damaged.profile"), {0x38, 0xd6, 0xc4, 0x4a, 0xb6, 0x17, 0x25, 0xd5, 1, 0, 0});
    for (const char* name : {"missing.profile", "damaged.profile"})
    {
        SCOPED_TRACE(name);
        answerDialogsWith(panel, fileIn(scratch, name));
        // Emptied for each file, so the single warning expected below belongs to this load.
        warnings.messages.clear();
        // Goes through the handler of the header menu, as a user's choice would, so an exception
        // leaving the load would surface here.
        EXPECT_NO_THROW(header.handleMainMenuResult(NoiseProfilePanel::loadProfileCommand));
        ASSERT_EQ(warnings.messages.size(), 1);
        EXPECT_TRUE(warnings.messages[0].contains(name)) << warnings.messages[0];
        EXPECT_TRUE(*processor.copyNoiseProfile() == *learned);
    }

    // Saved through the menu, changed, loaded back.
    answerDialogsWith(panel, fileIn(scratch, "good.profile"));
    // Drops the warning of the last bad file. The check for an empty log further down then covers
    // both the save and the load of the good file.
    warnings.messages.clear();
    header.handleMainMenuResult(NoiseProfilePanel::saveProfileCommand);
    EXPECT_TRUE(fileIn(scratch, "good.profile").existsAsFile());
    processor.setParameterValue(Z::noiseProfileMode, 2.0f, nullptr, false);
    // Learns again from noise at twenty times the default level (0.2 against 0.01), so the new
    // profile differs from the saved one.
    feedNoise(processor, 30, 0.2f);
    processor.setParameterValue(Z::noiseProfileMode, 1.0f, nullptr, false);
    // Shows that the load has something to restore; if the profiles were still equal, a load that
    // did nothing would pass the check after it.
    EXPECT_FALSE(*processor.copyNoiseProfile() == *learned);
    header.handleMainMenuResult(NoiseProfilePanel::loadProfileCommand);
    EXPECT_TRUE(warnings.messages.isEmpty()) << warnings.messages.joinIntoString("\n");
    EXPECT_TRUE(*processor.copyNoiseProfile() == *learned);
    // A file that cannot be written is reported too.
    answerDialogsWith(panel, fileIn(scratch, "no-such-folder").getChildFile("x.profile"));
    header.handleMainMenuResult(NoiseProfilePanel::saveProfileCommand);
    // The log was empty after the good file and has not been cleared since, so the one message
    // comes from this failed save.
    EXPECT_EQ(warnings.messages.size(), 1);
}

// The mode buttons and the two groups, from every mode: what a click leaves.
TEST(DuVirurUI, ModeButtonsAndGroups)
{
    struct Case
    {
        // The mode set before the panel exists; to is the mode expected after one click on the
        // control.
        float from;
        const char* control;
        float to;
    };
    // Learn stays at 2 when clicked again, unlike in the light panel. On ends learning (2 to 1)
    // but leaves 3 alone. Dynamic switches between 1 and 3 and does nothing in modes 0 and 2.
    // Clicking the profile group leaves 0 for 1, but keeps 2 and 3, where that group is active
    // already.
    const Case cases[] = {
        {0, "learn", 2},   {2, "learn", 2},   {1, "on", 1},      {2, "on", 1},      {3, "on", 3},
        {1, "dynamic", 3}, {3, "dynamic", 1}, {0, "dynamic", 0}, {2, "dynamic", 2}, {1, "adaptive", 0},
        {0, "profile", 1}, {2, "profile", 2}, {3, "profile", 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.control) + " from " + std::to_string(c.from));
        // A new processor for each case, so the undo count starts at zero and no case inherits a
        // mode from the one before.
        DuVirurProcessor processor;
        processor.setParameterValue(Z::noiseProfileMode, c.from, nullptr, false);
        processor.initializePresetHandling(&processor);
        DuVirurUI panel(&processor);
        OnScreen shown(panel);
        const std::string control = c.control;
        if (control == "learn")
            clickOn(panel.getLearnButton());
        else if (control == "on")
            clickOn(panel.getOnButton());
        else if (control == "dynamic")
            clickOn(panel.getDynamicButton());
        else
        {
            // Whatever is not one of the three buttons ends up here, and any name but "adaptive"
            // means the profile group, so a new control in the table needs a branch of its own.
            auto& group = control == "adaptive" ? panel.getAdaptiveGroup() : panel.getProfileGroup();
            // Halfway across and 8 pixels below the upper edge, not in the group's centre.
            clickAt(group, {group.getWidth() / 2, 8});
        }
        dispatchPending();
        EXPECT_EQ(mode(processor), c.to);
        // A click that leaves the mode as it was must not add an empty undo step.
        EXPECT_EQ(processor.getNumUndoSteps(), c.to != c.from ? 1 : 0);
        // Exactly one of the two groups is active: the adaptive one in mode 0, the profile one in
        // modes 1 to 3. The adaptation slider follows the adaptive group.
        EXPECT_EQ(panel.getAdaptiveGroup().getState(), c.to == 0);
        EXPECT_EQ(panel.getProfileGroup().getState(), c.to != 0);
        EXPECT_EQ(panel.getAdaptationSlider().isEnabled(), c.to == 0);
    }
}

// A band handle drag is one undo step and one gesture per band parameter.
TEST(DuVirurUI, ABandDragIsOneStep)
{
    DuVirurProcessor processor;
    processor.setParameterValue(Z::emphasis, 1.0f, nullptr, false);
    processor.initializePresetHandling(&processor);
    DuVirurUI panel(&processor);
    OnScreen shown(panel);
    ProcessorEventLog log(processor);
    auto& view = panel.getSpectrumView();
    // Asserted before the lookup, because handles[1] would add an empty handle where none exists.
    ASSERT_EQ(view.handles.count(1), 1u);
    const auto& handle = view.handles[1];
    // Converted to pixels once, before the drag. The handle moves with the mouse, so computing it
    // again for each step would add the movement up.
    const auto from = view.toPixels({handle.x, handle.y}).toInt();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    moveMouseTo(view, from);
    sendMouse(view, from, left);
    // Ten steps of 8 pixels right and 6 up, ending at (80, -60), where the release follows.
    for (int step = 1; step <= 10; ++step)
        sendMouse(view, from.translated(step * 8, -step * 6), left);
    sendMouse(view, from.translated(80, -60), {});
    dispatchPending();
    EXPECT_GT(processor.getParameterValue(Z::lowMidFrequency), 500.0f);
    EXPECT_GT(processor.getParameterValue(Z::lowMidGain), 0.5f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    // The log numbers the parameters. One start and one end for 13 show that the ten moves were
    // bracketed as one gesture and not as ten.
    EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "start 13"), 1);
    EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "end 13"), 1);
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Z::lowMidFrequency), 500.0f);
    // The view's own copy of the band must follow the undo too, not just the parameter.
    EXPECT_EQ(view.bands[1].frequency, 500.0f);
}

// Learn is a switch in the light panel: the first click sets mode 2, the second ends learning and
// leaves mode 1, with no separate On button involved.
TEST(DuVirurLightUI, LearnTwiceEmphasisAndResidual)
{
    DuVirurLightProcessor processor;
    ASSERT_TRUE(processor.setFormat(denoiseFormat(1), denoiseFormat(1)));
    processor.initializePresetHandling(&processor);
    DuVirurLightUI panel(&processor);
    OnScreen shown(panel);

    clickOn(panel.getLearnButton());
    dispatchPending();
    EXPECT_EQ(mode(processor), 2.0f);
    EXPECT_TRUE(panel.getLearnButton().getToggleState());
    feedNoise(processor, 50);
    clickOn(panel.getLearnButton());
    dispatchPending();
    EXPECT_EQ(mode(processor), 1.0f);
    EXPECT_FALSE(panel.getLearnButton().getToggleState());
    EXPECT_TRUE(processor.hasNoiseProfile());

    clickOn(panel.getEmphasisToggle());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Z::emphasis), 1.0f);
    EXPECT_EQ(panel.getSpectrumView().bands.size(), 4u);
    clickOn(panel.getResidualToggle());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Z::soloNoise), 1.0f);
    // Learn on, learn off, emphasis and residual, one step each.
    EXPECT_EQ(processor.getNumUndoSteps(), 4);

    // Takes back residual, then emphasis. Updates are dispatched once after both, so the panel has
    // to catch up with two steps at a time.
    processor.undo();
    processor.undo();
    dispatchPending();
    EXPECT_TRUE(panel.getSpectrumView().bands.empty());
    EXPECT_FALSE(panel.getResidualToggle().getToggleState());
    EXPECT_FALSE(panel.getEmphasisToggle().getToggleState());
}

// A value typed into a knob's box and a preset load are one undo step each; the learned profile
// survives the Reset preset (a state without profile keeps the one in use).
TEST(DuVirurUI, TypedValueAndPresetLoadAreOneStepEach)
{
    DuVirurProcessor processor;
    ASSERT_TRUE(processor.setFormat(denoiseFormat(1), denoiseFormat(1)));
    // Learned before preset handling starts; the undo count below begins with the typed value.
    learnNoise(processor);
    processor.initializePresetHandling(&processor);
    DuVirurUI panel(&processor);
    OnScreen shown(panel);
    auto& knob = panel.getReductionSlider();
    ASSERT_TRUE(openTextBox(knob));
    // Keys go to the focused component, so without a focused editor the typed text would miss the
    // knob.
    ASSERT_NE(dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()), nullptr);
    // Selects the old text so that the typed one replaces it and is not inserted into it.
    selectAll();
    typeText("-3.5");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    dispatchPending();
    // Compared exactly: -3.5 has an exact binary form, so text, knob and parameter can agree to
    // the last bit.
    EXPECT_EQ(processor.getParameterValue(Z::reduction), -3.5f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    ASSERT_TRUE(processor.setCurrentPresetIndex(0));
    dispatchPending();
    // The preset load adds one step to the typed value's, however many parameters it sets.
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    EXPECT_EQ(processor.getParameterValue(Z::reduction), 0.0f);
    EXPECT_NEAR(knob.getValue(), 0.0, 1e-6);
    EXPECT_TRUE(processor.hasNoiseProfile());
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Z::reduction), -3.5f);
    EXPECT_NEAR(knob.getValue(), -3.5, 1e-6);
}
