/*
 * Drives the chorus panel with synthetic clicks and drags, or with direct slider calls, and
 * compares three things: what the panel shows, the parameter values in the processor and its count
 * of undo steps. A test builds its own processor first and the panel on top of it, so the panel is
 * destroyed before the processor it points to. After an input the tests run the pending messages
 * before they read results, because the panel and the undo count are checked only once those have
 * been handled. The last two tests also set an audio format, which the frequency scale and the
 * meter test need.
 */
#include "processors/effects/ChorvaneUI.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/ChorvaneProcessor.h"
#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

namespace chorvaneUITest
{
using namespace zelvane::test;
using velmor::audio::Chorus;
using velmor::audio::ChorvaneProcessor;
using velmor::audio::ChorvaneUI;

namespace
{
const auto left = juce::ModifierKeys::leftButtonModifier;
// The same number serves as key into the editor's handles and as index for getBandButton and
// bandParameters, so the band order must agree in all three.
constexpr int lowShelf = 1;
constexpr int peak = 2;

// Reads the handle's present position, so a pixel taken before a drag is out of date after it. The
// band must have a handle; the peak has none until its button is clicked.
juce::Point<int> handlePixel(ChorvaneUI& panel, int band)
{
    const auto& h = panel.getEqualizerEditor().handles.at(band);
    return panel.getEqualizerEditor().toPixels({h.x, h.y}).roundToInt();
}

// Plays a whole gesture: hover, press, eight moves with the button held, release. The last move
// already lands on the target, so the release adds no further movement.
void drag(juce::Component& c, juce::Point<int> from, juce::Point<int> to)
{
    moveMouseTo(c, from);
    sendMouse(c, from, left);
    // Multiplying before dividing keeps the integer steps exact at the end: for an offset of 20
    // pixels the first step is 20 * 1 / 8 = 2 and the last 20 * 8 / 8 = 20, whereas 20 / 8 * 8
    // would stop at 16.
    for (int i = 1; i <= 8; ++i)
        sendMouse(c, from + (to - from) * i / 8, left);
    // Empty modifiers mean that no button is held any more, which is what ends the drag.
    sendMouse(c, to, {});
    pump();
}
} // namespace

// Opening the panel neither changes the processor nor records a step; it shows the equalizer
// off (grey handles), four bands on and no peak.
TEST(ChorvaneUI, OpensWithoutChangingTheProcessorOrRecordingAStep)
{
    ChorvaneProcessor processor;
    processor.initializePresetHandling(&processor);
    // Created after the preset handling is set up, so that only events from opening and closing
    // the panel can be logged.
    ProcessorEventLog log(processor);
    {
        auto panel = processor.createUserInterface();
        auto& chorus = dynamic_cast<ChorvaneUI&>(*panel);
        OnScreen shown(chorus);
        dispatchPending();
        pump(100);
        EXPECT_EQ(chorus.getWidth(), ChorvaneUI::defaultWidth);
        EXPECT_EQ(chorus.getHeight(), ChorvaneUI::defaultHeight);
        EXPECT_FALSE(chorus.getEqualizerSwitch().getToggleState());
        // The expectation b != peak is true for bands 0, 1, 3 and 4 and false for 2; the handles
        // below follow the same split.
        for (int b = 0; b < ChorvaneUI::numBands; ++b)
            EXPECT_EQ(chorus.getBandButton(b).getToggleState(), b != peak) << b;
        auto& editor = chorus.getEqualizerEditor();
        EXPECT_EQ(editor.handles.count(peak), 0u);
        for (int b : {0, 1, 3, 4})
        {
            ASSERT_EQ(editor.handles.count(b), 1u) << b;
            EXPECT_EQ(editor.handles.at(b).colour, juce::Colour(ChorvaneUI::disabledBandColour)) << b;
        }
        EXPECT_TRUE(chorus.getDrySwitch().getToggleState());
        EXPECT_TRUE(chorus.getEffectSwitch().getToggleState());
        EXPECT_NEAR(chorus.getVoiceCountSlider().getValue(), 4.0, 1e-9);
    }
    // The panel has been destroyed by now, so the empty log and the zero steps cover closing it as
    // well as opening it.
    dispatchPending();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}

// "P" enables the peak band (a handle at 500 Hz and 0 dB), again removes it; the equalizer
// switch colours the handles; each click is one step.
TEST(ChorvaneUI, BandButtonsAndTheEqualizerSwitchAreOneStepEach)
{
    ChorvaneProcessor processor;
    processor.initializePresetHandling(&processor);
    ChorvaneUI panel(&processor);
    OnScreen shown(panel);
    auto& editor = panel.getEqualizerEditor();
    clickOn(panel.getBandButton(peak));
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Chorus::enablePeakIndex), 1.0f);
    ASSERT_EQ(editor.handles.count(peak), 1u);
    // The handle stores normalised coordinates, so the frequency is converted back from x and
    // compared with a tolerance of 1 Hz.
    EXPECT_NEAR(editor.xToFrequency(editor.handles.at(peak).x), 500.0f, 1.0f);
    EXPECT_NEAR(editor.yToGain(editor.handles.at(peak).y), 0.0f, 1e-4f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    clickOn(panel.getEqualizerSwitch());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Chorus::equalizerEnabledIndex), 1.0f);
    EXPECT_TRUE(panel.getEqualizerSwitch().getToggleState());
    EXPECT_EQ(editor.handles.at(peak).colour, juce::Colour(ChorvaneUI::bandParameters[peak].colour));
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    clickOn(panel.getBandButton(peak));
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Chorus::enablePeakIndex), 0.0f);
    EXPECT_EQ(editor.handles.count(peak), 0u);
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    clickOn(panel.getDrySwitch());
    dispatchPending();
    // The switch is the inverse of its parameter: bypassDry at 1 shows the dry switch as off.
    EXPECT_EQ(processor.getParameterValue(Chorus::bypassDryIndex), 1.0f);
    EXPECT_FALSE(panel.getDrySwitch().getToggleState());
    EXPECT_EQ(processor.getNumUndoSteps(), 4);

    // The first undo takes back the dry click (step 4), the second the removal of the peak (step
    // 3), so the state is that after step 2: peak handle present, dry on.
    processor.undo();
    processor.undo();
    dispatchPending();
    EXPECT_EQ(editor.handles.count(peak), 1u);
    EXPECT_TRUE(panel.getDrySwitch().getToggleState());
}

// Dragging the low shelf far up and right stores the parameters' limits (the gain 12 dB) and the
// handle stays there; the drag is one step, and a double click on the handle resets the band as
// one more.
TEST(ChorvaneUI, ABandDragKeepsToTheRangesAndADoubleClickResetsTheBand)
{
    ChorvaneProcessor processor;
    processor.initializePresetHandling(&processor);
    ChorvaneUI panel(&processor);
    OnScreen shown(panel);
    auto& editor = panel.getEqualizerEditor();
    // The point lies 30 pixels above the place where y is 1, so the gain has to be limited for the
    // check of 12 dB to hold.
    const auto target = editor.toPixels({editor.frequencyToX(10000.0f), 1.0f}).roundToInt() + juce::Point<int>(0, -30);
    drag(editor, handlePixel(panel, lowShelf), target);
    dispatchPending();
    // The target was rounded to whole pixels, so the frequency is compared within 300 Hz, while
    // the limited gain can be compared with 12 directly.
    EXPECT_NEAR(processor.getParameterValue(Chorus::postLowShelfCutOffIndex), 10000.0f, 300.0f);
    EXPECT_FLOAT_EQ(processor.getParameterValue(Chorus::postLowShelfGainIndex), 12.0f);
    EXPECT_NEAR(editor.yToGain(editor.handles.at(lowShelf).y), 12.0f, 1e-3f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    // The drag moved the handle, so its pixel is looked up again; both clicks must hit the same
    // spot to count as a double click.
    const auto at = handlePixel(panel, lowShelf);
    clickAt(editor, at);
    clickAt(editor, at);
    dispatchPending();
    EXPECT_FLOAT_EQ(processor.getParameterValue(Chorus::postLowShelfCutOffIndex), 200.0f);
    EXPECT_FLOAT_EQ(processor.getParameterValue(Chorus::postLowShelfGainIndex), 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    processor.undo();
    dispatchPending();
    EXPECT_FLOAT_EQ(processor.getParameterValue(Chorus::postLowShelfGainIndex), 12.0f);
}

// Locked at dry -6 dB and effect -12 dB: the effect to -20 dB takes the dry to -14 dB, the dry
// to 0 dB takes the effect to -6 dB, each move one step.
TEST(ChorvaneUI, TheLockMovesBothLevels)
{
    ChorvaneProcessor processor;
    processor.initializePresetHandling(&processor);
    processor.setParameterValue(Chorus::dryLevelIndex, -6.0f, nullptr, false);
    processor.setParameterValue(Chorus::effectLevelIndex, -12.0f, nullptr, false);
    ChorvaneUI panel(&processor);
    OnScreen shown(panel);
    clickOn(panel.getLockButton());
    pump();
    EXPECT_TRUE(panel.getLockButton().getToggleState());
    // The offset is dry minus effect, -6 - (-12) = 6. Moving the effect to -20 gives a dry level
    // of -20 + 6 = -14, and moving the dry to 0 gives an effect of 0 - 6 = -6.
    EXPECT_FLOAT_EQ(panel.getLockOffset(), 6.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 0);

    panel.getEffectLevelSlider().setValue(-20.0, juce::sendNotificationSync);
    // setValue involves no mouse, so the end of the gesture is signalled by hand, after which one
    // step is expected.
    panel.getEffectLevelSlider().stoppedDragging();
    dispatchPending();
    EXPECT_FLOAT_EQ(processor.getParameterValue(Chorus::effectLevelIndex), -20.0f);
    EXPECT_FLOAT_EQ(processor.getParameterValue(Chorus::dryLevelIndex), -14.0f);
    EXPECT_NEAR(panel.getDryLevelSlider().getValue(), -14.0, 1e-6);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    panel.getDryLevelSlider().setValue(0.0, juce::sendNotificationSync);
    panel.getDryLevelSlider().stoppedDragging();
    dispatchPending();
    EXPECT_FLOAT_EQ(processor.getParameterValue(Chorus::effectLevelIndex), -6.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    // A single undo must bring back both levels, which shows that the linked change was recorded
    // together with the moved one.
    processor.undo();
    dispatchPending();
    EXPECT_FLOAT_EQ(processor.getParameterValue(Chorus::dryLevelIndex), -14.0f);
    EXPECT_FLOAT_EQ(processor.getParameterValue(Chorus::effectLevelIndex), -20.0f);
}

// The format is set before the panel is built, and 44100 / 2 = 22050 must reach both the editor's
// range and the drawn axis, or handles and labels would disagree.
TEST(ChorvaneUI, TheFrequencyScaleEndsAtHalfTheRate)
{
    ChorvaneProcessor processor;
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 44100.0)));
    processor.initializePresetHandling(&processor);
    ChorvaneUI panel(&processor);
    EXPECT_FLOAT_EQ(panel.getEqualizerEditor().frequencyRange.end, 22050.0f);
    EXPECT_DOUBLE_EQ(panel.getFrequencyAxis().getRange().end, 22050.0);
    EXPECT_DOUBLE_EQ(panel.getFrequencyAxis().getRange().start, 20.0);
}

// The meter shows the peak of the blocks the processor returns: a 0.5 sine passed through
// bypassed is -6.02 dB, and writing to the meter costs the processing thread no allocation.
// Closing the panel takes the meter off the processor.
TEST(ChorvaneUI, TheMeterShowsThePeakOfTheReturnedBlocks)
{
    ChorvaneProcessor processor;
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    processor.initializePresetHandling(&processor);
    {
        ChorvaneUI panel(&processor);
        EXPECT_EQ(processor.m_writers.size(), 1u);
        const auto tone = cosine(2, 480, 0.5f, 1000.0, 48000.0);
        std::vector<velmor::audio::Signal32> inputs{tone};
        std::vector<velmor::audio::Signal32> outputs;
        // The output vector starts empty, so this first block is processed outside the count and
        // its set-up cost is not mistaken for the meter's.
        processor.process(inputs, outputs, true);
        long allocated = 0;
        {
            const AllocationCount allocations;
            for (int b = 0; b < 8; ++b)
                processor.process(inputs, outputs, true);
            // Read inside the scope and checked outside it, so that the assertion's own work
            // cannot enter the count.
            allocated = allocations.get();
        }
        EXPECT_EQ(allocated, 0);
        panel.refreshMeter();
        EXPECT_NEAR(panel.getLevelMeter().getValue(), 20.0 * std::log10(0.5), 0.01);
        EXPECT_NEAR(panel.getLevelMeter().getMarker(), 20.0f * std::log10(0.5f), 0.01f);
        // Silence afterwards: the bar falls, the marker holds.
        processor.process(std::vector<velmor::audio::Signal32>{velmor::audio::Signal32(2, 480, 0.0f)}, outputs, true);
        // The bar falls with elapsed time, so some real time has to pass before the refresh; the
        // check then asks for a drop of more than 1 dB.
        juce::Thread::sleep(100);
        panel.refreshMeter();
        EXPECT_LT(panel.getLevelMeter().getValue(), 20.0 * std::log10(0.5) - 1.0);
        EXPECT_NEAR(panel.getLevelMeter().getMarker(), 20.0f * std::log10(0.5f), 0.01f);
    }
    EXPECT_TRUE(processor.m_writers.empty());
}
} // namespace chorvaneUITest
