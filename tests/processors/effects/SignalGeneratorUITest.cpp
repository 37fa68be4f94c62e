/*
 * Drives the signal generator's panel with synthetic mouse and key input, then compares what the
 * controls show with the processor's parameter values and its undo and redo counts. Each test
 * builds its own processor and calls initializePresetHandling before the panel exists, then puts
 * the panel on screen. Control runs both ways: input on a control must reach the processor as undo
 * steps, and undo, redo or a preset load must come back to the controls. The checks on changes
 * from the processor follow dispatchPending, which gives the panel its turn to refresh.
 */
#include "processors/effects/SignalGeneratorUI.h"

#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/SignalGeneratorProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/effects/ComboTestSupport.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using velmor::audio::SignalGeneratorProcessor;
using velmor::audio::SignalGeneratorUI;

namespace signalGeneratorUITest
{
// Opening the panel changes nothing and records no step; it shows the sine with only the start
// frequency enabled.
TEST(SignalGeneratorUI, OpensWithoutChangingTheProcessor)
{
    SignalGeneratorProcessor processor;
    processor.initializePresetHandling(&processor);
    // Created after the preset setup, so the log holds only what opening, showing and closing the
    // panel causes.
    ProcessorEventLog log(processor);
    {
        auto panel = processor.createUserInterface();
        // A cast to a reference throws if the panel is of another type, so the test fails here
        // instead of going on.
        auto& generator = dynamic_cast<SignalGeneratorUI&>(*panel);
        OnScreen shown(generator);
        dispatchPending();
        EXPECT_EQ(generator.getWidth(), SignalGeneratorUI::defaultWidth);
        EXPECT_EQ(generator.getHeight(), SignalGeneratorUI::defaultHeight);
        EXPECT_EQ(generator.getTypeBox().getText(), "Sine");
        EXPECT_TRUE(generator.getStartFrequencySlider().isEnabled());
        EXPECT_FALSE(generator.getEndFrequencySlider().isEnabled());
        EXPECT_NEAR(generator.getAmplitudeSlider().getValue(), -12.0, 1e-9);
        EXPECT_NEAR(generator.getDurationSlider().getValue(), 10.0, 1e-9);
        for (auto* control : std::initializer_list<juce::Component*>{
                 &generator.getTypeBox(), &generator.getDurationSlider(), &generator.getAmplitudeSlider(),
                 &generator.getStartFrequencySlider(), &generator.getEndFrequencySlider()})
            EXPECT_NE(generator.getCaption(*control), nullptr) << control->getName();
    }
    // The panel is destroyed by now, so the empty log covers its closing too.
    dispatchPending();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}

// Each type picked with the mouse is one step and enables exactly the frequencies it uses; the
// item already shown makes no step.
TEST(SignalGeneratorUI, TheTypeEnablesTheFrequenciesItUses)
{
    SignalGeneratorProcessor processor;
    processor.initializePresetHandling(&processor);
    SignalGeneratorUI panel(&processor);
    OnScreen shown(panel);
    struct Case
    {
        const char* item;
        // The expected parameter value, which is independent of the order of the cases.
        int type;
        bool start;
        bool end;
    };
    int steps = 0;
    // The order matters: the panel opens on the sine, so a case that started with it would change
    // nothing and add no step. Here it comes third, after a sweep.
    for (const Case c : {Case{"White noise", 3, false, false}, Case{"Exponential sweep", 1, true, true},
                         Case{"Sine", 0, true, false}, Case{"Linear sweep", 2, true, true},
                         Case{"Pink noise", 4, false, false}, Case{"Brown noise", 5, false, false}})
    {
        SCOPED_TRACE(c.item);
        pickFromCombo(panel.getTypeBox(), c.item);
        EXPECT_EQ(processor.getParameterValue(SignalGeneratorProcessor::typeIndex), static_cast<float>(c.type));
        // Counts up with the cases: 1 after white noise, 6 after brown noise.
        EXPECT_EQ(processor.getNumUndoSteps(), ++steps);
        EXPECT_EQ(panel.getStartFrequencySlider().isEnabled(), c.start);
        EXPECT_EQ(panel.getEndFrequencySlider().isEnabled(), c.end);
    }
    // The last case left this item selected, so the count must stay at 6.
    pickFromCombo(panel.getTypeBox(), "Brown noise");
    EXPECT_EQ(processor.getNumUndoSteps(), steps);
}

// A type changed from outside (undo here) moves the combo box and the enabled sliders, and is
// no edit: the redo step survives and nothing is written back.
TEST(SignalGeneratorUI, ATypeFromOutsideIsShownWithoutAnEdit)
{
    SignalGeneratorProcessor processor;
    processor.initializePresetHandling(&processor);
    SignalGeneratorUI panel(&processor);
    OnScreen shown(panel);
    // A sweep enables the end frequency, so going back to the sine must visibly disable it again.
    pickFromCombo(panel.getTypeBox(), "Linear sweep");
    ASSERT_EQ(processor.getNumUndoSteps(), 1);
    // Starts after the pick, whose own edit would otherwise fail the loop below.
    ProcessorEventLog log(processor);
    processor.undo();
    dispatchPending();
    pump();
    EXPECT_EQ(panel.getTypeBox().getText(), "Sine");
    EXPECT_FALSE(panel.getEndFrequencySlider().isEnabled());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(processor.getNumRedoSteps(), 1);
    // Searching back from position 0 matches only at the very beginning, so this rejects events
    // that begin with "start" and lets others pass.
    for (const auto& event : log.m_events)
        EXPECT_EQ(event.rfind("start", 0), std::string::npos) << "the panel wrote: " << event;
    processor.redo();
    dispatchPending();
    EXPECT_EQ(panel.getTypeBox().getText(), "Linear sweep");
    EXPECT_TRUE(panel.getEndFrequencySlider().isEnabled());
}

// One drag, one typed value and one preset load, one undo step each; undo brings the controls
// back.
TEST(SignalGeneratorUI, DragTypedValueAndPresetAreOneStepEach)
{
    SignalGeneratorProcessor processor;
    processor.initializePresetHandling(&processor);
    SignalGeneratorUI panel(&processor);
    OnScreen shown(panel);
    const auto left = juce::ModifierKeys::leftButtonModifier;

    auto& start = panel.getStartFrequencySlider();
    const int y = start.getHeight() / 2;
    moveMouseTo(start, {40, y});
    // Button down at x = 40, then eight moves from 60 to 200 with it held. The empty modifiers
    // afterwards are the release, which ends the gesture.
    sendMouse(start, {40, y}, left);
    for (int x = 60; x <= 200; x += 20)
        sendMouse(start, {x, y}, left);
    sendMouse(start, {200, y}, {});
    pump();
    // Kept for the undo checks at the end, since the exact value depends on the slider's geometry.
    const float dragged = processor.getParameterValue(SignalGeneratorProcessor::startFrequencyIndex);
    EXPECT_NE(dragged, 1000.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    auto& amplitude = panel.getAmplitudeSlider();
    ASSERT_TRUE(openTextBox(amplitude));
    // Keys go to the focused component, so typing makes sense only once the text editor has the
    // focus.
    ASSERT_NE(dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()), nullptr);
    // Selected text is replaced by the typing; otherwise the new digits would join the old value.
    selectAll();
    typeText("-3.5");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    EXPECT_EQ(processor.getParameterValue(SignalGeneratorProcessor::levelIndex), -3.5f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    // A text that is no number leaves the level alone.
    ASSERT_TRUE(openTextBox(amplitude));
    selectAll();
    typeText("loud");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    EXPECT_EQ(processor.getParameterValue(SignalGeneratorProcessor::levelIndex), -3.5f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    auto* header = panel.getHeaderBar();
    ASSERT_NE(header, nullptr);
    // With a single preset, the next button can only load that one, which brings back -12 and
    // 1000.
    ASSERT_EQ(processor.getNumPresets(), 1);
    clickOn(header->getNextPresetButton());
    pump();
    dispatchPending();
    // The load changes both level and start frequency, yet adds one step: from 2 to 3.
    EXPECT_EQ(processor.getNumUndoSteps(), 3);
    EXPECT_NEAR(amplitude.getValue(), -12.0, 1e-6);
    EXPECT_NEAR(start.getValue(), 1000.0, 1e-6);

    clickOn(header->getUndoButton());
    pump();
    dispatchPending();
    EXPECT_NEAR(amplitude.getValue(), -3.5, 1e-4);
    EXPECT_NEAR(start.getValue(), dragged, 1e-2);
    // Takes back the typed level alone, from -3.5 to -12. The drag is the oldest step and stays in
    // place.
    processor.undo();
    dispatchPending();
    EXPECT_NEAR(amplitude.getValue(), -12.0, 1e-6);
    EXPECT_EQ(processor.getParameterValue(SignalGeneratorProcessor::startFrequencyIndex), dragged);
}
} // namespace signalGeneratorUITest
