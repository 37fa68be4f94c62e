#include "processors/effects/EchoUI.h"

#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/EchoProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/effects/ComboTestSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <thread>

namespace echoUITest
{
using namespace zelvane::test;
using velmor::audio::Echo;
using velmor::audio::EchoProcessor;
using velmor::audio::EchoUI;

namespace
{
const auto left = juce::ModifierKeys::leftButtonModifier;

juce::Point<int> handlePixel(EchoUI& panel, int tap)
{
    const auto& h = panel.getTapEditor().handles.at(tap);
    return panel.getTapEditor().toPixels({h.x, h.y}).roundToInt();
}

/** Presses at from, moves in steps to to and releases there. */
void drag(juce::Component& c, juce::Point<int> from, juce::Point<int> to)
{
    moveMouseTo(c, from);
    sendMouse(c, from, left);
    for (int i = 1; i <= 8; ++i)
        sendMouse(c, from + (to - from) * i / 8, left);
    sendMouse(c, to, {});
    pump();
}

void doubleClickAt(juce::Component& c, juce::Point<int> at)
{
    clickAt(c, at);
    clickAt(c, at);
    pump();
}

void typeTempo(EchoUI& panel, const juce::String& text)
{
    clickOn(panel.getTempoField());
    pump();
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}
} // namespace

// Opening the panel, and letting everything it posts run, neither changes the processor nor
// records an undo step; it shows the processor as it is.
TEST(EchoUI, OpensWithoutChangingTheProcessorOrRecordingAStep)
{
    EchoProcessor processor;
    processor.initializePresetHandling(&processor);
    ProcessorEventLog log(processor);
    {
        auto panel = processor.createUserInterface();
        auto& echo = dynamic_cast<EchoUI&>(*panel);
        OnScreen shown(echo);
        dispatchPending();
        pump(100);
        EXPECT_EQ(echo.getWidth(), EchoUI::defaultWidth);
        EXPECT_EQ(echo.getHeight(), EchoUI::defaultHeight);
        // One orange handle at a tenth of the width and -6 dB.
        auto& editor = echo.getTapEditor();
        ASSERT_EQ(editor.handles.size(), 1u);
        EXPECT_FLOAT_EQ(editor.handles.at(0).x, 0.1f);
        EXPECT_FLOAT_EQ(editor.handles.at(0).y, 0.9f);
        EXPECT_EQ(editor.handles.at(0).colour, juce::Colour(EchoUI::currentTapColour));
        EXPECT_EQ(echo.getTapGroup().getText(), "Delay Tap 1");
        EXPECT_EQ(echo.getTempoField().getText(), "120.00");
        EXPECT_EQ(echo.getRangeButton().getButtonText(), "1.00");
        EXPECT_EQ(echo.getTimeModeBox().getSelectedItemIndex(), 0);
        EXPECT_FALSE(echo.getSnapBox().isEnabled());
        EXPECT_TRUE(echo.getBounceToggle().getToggleState());
        EXPECT_FALSE(echo.getHighCutToggle().getToggleState());
        // One white spike of height 0.9 at 0.1 s; the repeats lie below -60 dB.
        const auto spikes = editor.getCurve(0).points;
        float highest = 0.0f;
        float at = -1.0f;
        for (const auto& p : spikes)
            if (p.y > highest)
            {
                highest = p.y;
                at = p.x;
            }
        EXPECT_NEAR(highest, 0.9f, 1e-5f);
        EXPECT_NEAR(at, 0.1f, 2.0f / static_cast<float>(editor.getWidth()));
        for (const auto& p : editor.getCurve(1).points)
            EXPECT_EQ(p.y, 0.0f);
    }
    dispatchPending();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}

// A handle drag is one step however many moves it takes; a click on a handle is none. In beats
// with eighths snapping and a range of 2 beats, x 0.3 stores half a beat.
TEST(EchoUI, AHandleDragIsOneStepAndSnapsInBeats)
{
    EchoProcessor processor;
    processor.initializePresetHandling(&processor);
    EchoUI panel(&processor);
    OnScreen shown(panel);
    auto& editor = panel.getTapEditor();

    clickAt(editor, handlePixel(panel, 0));
    pump();
    EXPECT_EQ(processor.getNumUndoSteps(), 0) << "a click alone is no edit";

    const auto target = editor.toPixels({0.3f, 0.5f}).roundToInt();
    drag(editor, handlePixel(panel, 0), target);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    const float stored = processor.getParameterValue(Echo::tapDelayIndex);
    EXPECT_NEAR(stored, editor.toUnit(target.toFloat()).x, 0.002f);
    EXPECT_FLOAT_EQ(stored, std::round(stored * 1000.0f) / 1000.0f) << "kept to the shown decimals";
    EXPECT_NEAR(processor.getParameterValue(Echo::tapGainIndex), -30.0f, 0.5f);
    EXPECT_NEAR(panel.getDelaySlider().getValue(), stored, 1e-4);

    pickFromCombo(panel.getTimeModeBox(), "Beats");
    EXPECT_EQ(processor.getTimeUnit(), Echo::beats);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    pickFromCombo(panel.getSnapBox(), "Eighths");
    EXPECT_FLOAT_EQ(panel.getSnap(), 0.5f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2) << "snapping is the panel's own";
    clickOn(panel.getRangeButton());
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* twoBeats = popupItem(*shownPopupMenu(), "2 beats");
    ASSERT_NE(twoBeats, nullptr);
    pickPopupItem(*twoBeats);
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() == nullptr; }));
    dispatchPending();
    EXPECT_FLOAT_EQ(panel.getDisplayRange(), 2.0f);
    EXPECT_EQ(panel.getRangeButton().getButtonText(), "2.00");

    drag(editor, handlePixel(panel, 0), editor.toPixels({0.3f, 0.5f}).roundToInt());
    EXPECT_FLOAT_EQ(processor.getParameterValue(Echo::tapDelayIndex), 0.5f);
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    processor.undo();
    dispatchPending();
    EXPECT_NEAR(processor.getParameterValue(Echo::tapDelayIndex), stored * 2.0f, 1e-3f);
    EXPECT_NEAR(editor.handles.at(0).x, stored * 2.0f / 2.0f, 1e-3f);
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getTimeUnit(), Echo::seconds);
    EXPECT_EQ(panel.getTimeModeBox().getSelectedItemIndex(), 0);
    EXPECT_FLOAT_EQ(processor.getParameterValue(Echo::tapDelayIndex), stored);
}

// The time mode converts from the delay as it was: 6 beats at 120 come back as 3 s, and undo
// brings the beats back whole.
TEST(EchoUI, TheTimeModeConvertsTheUnlimitedDelayAsOneStep)
{
    EchoProcessor processor;
    processor.initializePresetHandling(&processor);
    processor.switchTimeUnit(Echo::beats);
    processor.setParameterValue(Echo::tapDelayIndex, 6.0f, nullptr, false);
    EchoUI panel(&processor);
    OnScreen shown(panel);
    pickFromCombo(panel.getTimeModeBox(), "Seconds");
    EXPECT_FLOAT_EQ(processor.getParameterValue(Echo::tapDelayIndex), 3.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    pickFromCombo(panel.getTimeModeBox(), "Seconds");
    EXPECT_EQ(processor.getNumUndoSteps(), 1) << "the shown choice again is no edit";
    clickOn(panel.getHeaderBar()->getUndoButton());
    dispatchPending();
    EXPECT_EQ(processor.getTimeUnit(), Echo::beats);
    EXPECT_FLOAT_EQ(processor.getParameterValue(Echo::tapDelayIndex), 6.0f);
    EXPECT_NEAR(panel.getDelaySlider().getValue(), 6.0, 1e-4);
}

// Typed tempi: outside 20 .. 400 (both excluded) or no number (the field takes only the
// characters of numbers), nothing changes and the panel says why; 90 is taken at once, without an undo step, and the
// field shows 90.00.
TEST(EchoUI, TheTempoFieldTakesOnlyAMusicalTempo)
{
    EchoProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    processor.switchTimeUnit(Echo::beats);
    processor.setParameterValue(Echo::tapDelayIndex, 1.0f, nullptr, false);
    EchoUI panel(&processor);
    OnScreen shown(panel);
    for (const char* bad : {"400", "20", ".", "-5", "1e9"})
    {
        SCOPED_TRACE(bad);
        typeTempo(panel, bad);
        EXPECT_FLOAT_EQ(processor.getTempo(), 120.0f);
        EXPECT_EQ(panel.getTempoField().getText(), bad);
        EXPECT_TRUE(panel.getTempoError().getText().isNotEmpty());
    }
    typeTempo(panel, "90");
    EXPECT_FLOAT_EQ(processor.getTempo(), 90.0f);
    EXPECT_EQ(panel.getTempoField().getText(), "90.00");
    EXPECT_TRUE(panel.getTempoError().getText().isEmpty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    processor.process(velmor::audio::Signal32(1, 16, 0.0f), false);
    EXPECT_EQ(processor.getTapDelaySamples(0), 32000);
}

// Double-clicking the background enables the lowest disabled tap there and selects it; with all
// eight on it does nothing. Double-clicking a handle disables its tap, one step each.
TEST(EchoUI, DoubleClicksAddAndRemoveTaps)
{
    EchoProcessor processor;
    processor.initializePresetHandling(&processor);
    processor.setParameterValue(Echo::enableTapIndex + 2, 1.0f, nullptr, false);
    processor.setParameterValue(Echo::tapDelayIndex + 2, 0.7f, nullptr, false);
    EchoUI panel(&processor);
    OnScreen shown(panel);
    auto& editor = panel.getTapEditor();

    doubleClickAt(editor, editor.toPixels({0.4f, 0.75f}).roundToInt());
    EXPECT_EQ(processor.getParameterValue(Echo::enableTapIndex + 1), 1.0f);
    EXPECT_NEAR(processor.getParameterValue(Echo::tapDelayIndex + 1), 0.4f, 0.003f);
    EXPECT_NEAR(processor.getParameterValue(Echo::tapGainIndex + 1), -15.0f, 0.5f);
    EXPECT_EQ(panel.getCurrentTap(), 1);
    EXPECT_EQ(panel.getTapGroup().getText(), "Delay Tap 2");
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    doubleClickAt(editor, handlePixel(panel, 2));
    EXPECT_EQ(processor.getParameterValue(Echo::enableTapIndex + 2), 0.0f);
    EXPECT_EQ(editor.handles.count(2), 0u);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    for (int k = 0; k < Echo::numTaps; ++k)
        processor.setParameterValue(Echo::enableTapIndex + k, 1.0f, nullptr, true);
    dispatchPending();
    const auto before = processor.getNumUndoSteps();
    doubleClickAt(editor, editor.toPixels({0.95f, 0.05f}).roundToInt());
    EXPECT_EQ(processor.getNumUndoSteps(), before);
}

// Previous from tap 1 with taps 1, 5 and 8 on visits 8, 5, then 1; the controls follow. None
// of it is an edit.
TEST(EchoUI, TheTapButtonsVisitTheEnabledTapsInTurn)
{
    EchoProcessor processor;
    processor.initializePresetHandling(&processor);
    for (int k : {4, 7})
        processor.setParameterValue(Echo::enableTapIndex + k, 1.0f, nullptr, false);
    processor.setParameterValue(Echo::tapChannelBounceIndex + 7, 0.0f, nullptr, false);
    EchoUI panel(&processor);
    OnScreen shown(panel);
    for (int expected : {7, 4, 0})
    {
        clickOn(panel.getPreviousTapButton());
        pump();
        EXPECT_EQ(panel.getCurrentTap(), expected);
        EXPECT_EQ(panel.getDelaySlider().getParameterIndex(), Echo::tapDelayIndex + expected);
        EXPECT_EQ(panel.getBounceToggle().getToggleState(), expected != 7);
        EXPECT_EQ(panel.getTapEditor().handles.at(expected).colour, juce::Colour(EchoUI::currentTapColour));
    }
    clickOn(panel.getNextTapButton());
    pump();
    EXPECT_EQ(panel.getCurrentTap(), 4);

    // A click on the background: no tap is current, the controls show tap 1, no handle is orange.
    auto& editor = panel.getTapEditor();
    clickAt(editor, editor.toPixels({0.95f, 0.95f}).roundToInt());
    pump();
    EXPECT_EQ(panel.getCurrentTap(), -1);
    EXPECT_EQ(panel.getTapGroup().getText(), "Delay Tap 1");
    EXPECT_EQ(panel.getDelaySlider().getParameterIndex(), Echo::tapDelayIndex);
    for (const auto& [id, handle] : editor.handles)
        EXPECT_EQ(handle.colour, juce::Colour(EchoUI::otherTapColour)) << id;
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}

// A toggle click, a typed delay and a preset load are one step each; undo refreshes the
// controls and the handles.
TEST(EchoUI, ToggleTypedValueAndPresetAreOneStepEach)
{
    EchoProcessor processor;
    processor.initializePresetHandling(&processor);
    EchoUI panel(&processor);
    OnScreen shown(panel);

    clickOn(panel.getBounceToggle());
    pump();
    EXPECT_EQ(processor.getParameterValue(Echo::tapChannelBounceIndex), 0.0f);
    EXPECT_FALSE(panel.getBounceToggle().getToggleState());
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    auto& delay = panel.getDelaySlider();
    ASSERT_TRUE(openTextBox(delay));
    ASSERT_NE(dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()), nullptr);
    selectAll();
    typeText("0.25");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    dispatchPending();
    EXPECT_FLOAT_EQ(processor.getParameterValue(Echo::tapDelayIndex), 0.25f);
    EXPECT_FLOAT_EQ(panel.getTapEditor().handles.at(0).x, 0.25f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    auto* header = panel.getHeaderBar();
    ASSERT_NE(header, nullptr);
    clickOn(header->getNextPresetButton());
    pump();
    dispatchPending();
    EXPECT_EQ(processor.getNumUndoSteps(), 3);
    EXPECT_FLOAT_EQ(processor.getParameterValue(Echo::tapDelayIndex), 0.1f);
    EXPECT_TRUE(panel.getBounceToggle().getToggleState());

    processor.undo();
    dispatchPending();
    EXPECT_FLOAT_EQ(panel.getTapEditor().handles.at(0).x, 0.25f);
    EXPECT_NEAR(delay.getValue(), 0.25, 1e-4);
    processor.undo();
    dispatchPending();
    EXPECT_FLOAT_EQ(panel.getTapEditor().handles.at(0).x, 0.1f);
    processor.undo();
    dispatchPending();
    EXPECT_TRUE(panel.getBounceToggle().getToggleState());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}

// A tempo set elsewhere, here from another thread as a host might, shows in the field once the
// message thread has run.
TEST(EchoUI, ATempoSetElsewhereShowsInTheField)
{
    EchoProcessor processor;
    processor.initializePresetHandling(&processor);
    EchoUI panel(&processor);
    std::thread other([&] { processor.setProperty(Echo::tempoProperty, 87.5f, true); });
    other.join();
    dispatchPending();
    EXPECT_EQ(panel.getTempoField().getText(), "87.50");
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}
} // namespace echoUITest
