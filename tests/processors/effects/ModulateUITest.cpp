/*
 * Drives the modulate processor's panel with synthetic mouse and keyboard input and checks the
 * link in both directions: the controls write parameters and record undo steps, and undo or a
 * preset moves the controls back. Each test sets up preset handling before it makes the panel, and
 * declares the processor first so that it outlives the panel. Queued messages are run before the
 * controls are read after an undo or a preset load.
 */
#include "processors/effects/ModulateUI.h"

#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/ModulateProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/effects/ComboTestSupport.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using velmor::audio::ModulateProcessor;
using velmor::audio::ModulateUI;
using velmor::audio::Modulation;

namespace modulateUITest
{
// Opening the panel changes nothing and records no step; it shows a sinusoidal flanger, and the
// depth knob names its unit, the percentage.
TEST(ModulateUI, OpensWithoutChangingTheProcessor)
{
    ModulateProcessor processor;
    processor.initializePresetHandling(&processor);
    // The log stands outside the inner scope, so it is still there when the panel is destroyed and
    // can catch events from its closing as well as its opening.
    ProcessorEventLog log(processor);
    {
        auto panel = processor.createUserInterface();
        // A cast to a reference throws std::bad_cast if the panel is of another type, so the test
        // fails here.
        auto& modulate = dynamic_cast<ModulateUI&>(*panel);
        OnScreen shown(modulate);
        dispatchPending();
        EXPECT_EQ(modulate.getWidth(), ModulateUI::defaultWidth);
        EXPECT_EQ(modulate.getHeight(), ModulateUI::defaultHeight);
        EXPECT_EQ(modulate.getEffectTypeBox().getText(), "Flanger");
        EXPECT_EQ(modulate.getShapeBox().getText(), "Sinusoidal");
        EXPECT_NEAR(modulate.getDepthSlider().getValue(), 20.0, 1e-9);
        EXPECT_TRUE(modulate.getDepthSlider().getTextFromValue(20.0).endsWith("%"));
        EXPECT_NEAR(modulate.getFrequencySlider().getValue(), 1.0, 1e-6);
        EXPECT_NEAR(modulate.getDelaySlider().getValue(), 0.0, 1e-9);
        for (auto* control : std::initializer_list<juce::Component*>{
                 &modulate.getEffectTypeBox(), &modulate.getShapeBox(), &modulate.getDryLevelSlider(),
                 &modulate.getEffectLevelSlider(), &modulate.getDepthSlider(), &modulate.getFrequencySlider(),
                 &modulate.getDelaySlider()})
            EXPECT_NE(modulate.getCaption(*control), nullptr) << control->getName();
    }
    // The panel is gone by now; what its teardown left in the queue is run before the log and the
    // undo count are read.
    dispatchPending();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}

// "Phaser" stores mode 1 and "Triangular" shape 3, one step each; undo puts the boxes back
// without an edit of their own, so the redo step survives.
TEST(ModulateUI, TheBoxesWriteTheModeAndShapeAndFollowUndo)
{
    ModulateProcessor processor;
    processor.initializePresetHandling(&processor);
    ModulateUI panel(&processor);
    OnScreen shown(panel);
    pickFromCombo(panel.getEffectTypeBox(), "Phaser");
    EXPECT_EQ(processor.getParameterValue(Modulation::effectModeIndex), 1.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    pickFromCombo(panel.getShapeBox(), "Triangular");
    EXPECT_EQ(processor.getParameterValue(Modulation::modulationShapeIndex), 3.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    pickFromCombo(panel.getShapeBox(), "Triangular");
    EXPECT_EQ(processor.getNumUndoSteps(), 2) << "the item already shown is no edit";

    // Undo goes from newest to oldest, so the shape returns first and the effect type second.
    processor.undo();
    dispatchPending();
    pump();
    EXPECT_EQ(panel.getShapeBox().getText(), "Sinusoidal");
    EXPECT_EQ(processor.getNumRedoSteps(), 1);
    processor.undo();
    dispatchPending();
    pump();
    EXPECT_EQ(panel.getEffectTypeBox().getText(), "Flanger");
    EXPECT_EQ(processor.getNumRedoSteps(), 2);
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}

// One knob drag, one typed value and one preset load, one step each; undo brings them back.
TEST(ModulateUI, DragTypedValueAndPresetAreOneStepEach)
{
    ModulateProcessor processor;
    processor.initializePresetHandling(&processor);
    ModulateUI panel(&processor);
    OnScreen shown(panel);
    const auto left = juce::ModifierKeys::leftButtonModifier;

    auto& delay = panel.getDelaySlider();
    const juce::Point<int> centre{delay.getWidth() / 2, delay.getHeight() / 3};
    moveMouseTo(delay, centre);
    sendMouse(delay, centre, left);
    // Fifteen moves of 4 pixels with the button held; y grows downwards, so subtracting dy drags
    // upwards, which must raise the delay from 0.
    for (int dy = 4; dy <= 60; dy += 4)
        sendMouse(delay, centre - juce::Point<int>(0, dy), left);
    // The same position with no button held is the release that ends the drag.
    sendMouse(delay, centre - juce::Point<int>(0, 60), {});
    pump();
    // The drag is checked only for a value above 0; the exact value is kept to compare with after
    // the preset is undone.
    const float dragged = processor.getParameterValue(Modulation::delayTimeIndex);
    EXPECT_GT(dragged, 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    auto& depth = panel.getDepthSlider();
    ASSERT_TRUE(openTextBox(depth));
    // The typing below names no target, so the text editor must hold the keyboard focus first.
    ASSERT_NE(dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()), nullptr);
    // With the old text selected, the typed 55.5 replaces it instead of being added to it.
    selectAll();
    typeText("55.5");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    EXPECT_EQ(processor.getParameterValue(Modulation::modulationDepthIndex), 55.5f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    auto* header = panel.getHeaderBar();
    ASSERT_NE(header, nullptr);
    // With a single preset, the next button can only load that one.
    ASSERT_EQ(processor.getNumPresets(), 1);
    clickOn(header->getNextPresetButton());
    pump();
    dispatchPending();
    // The preset changes depth and delay together but adds one step, from 2 to 3.
    EXPECT_EQ(processor.getNumUndoSteps(), 3);
    EXPECT_NEAR(depth.getValue(), 20.0, 1e-6);
    EXPECT_NEAR(delay.getValue(), 0.0, 1e-6);

    clickOn(header->getUndoButton());
    pump();
    dispatchPending();
    EXPECT_NEAR(depth.getValue(), 55.5, 1e-4);
    EXPECT_NEAR(delay.getValue(), dragged, 1e-4);
    // The second undo takes back the typed depth, 55.5 to 20; the drag's step is older and stays
    // in the history.
    processor.undo();
    dispatchPending();
    EXPECT_NEAR(depth.getValue(), 20.0, 1e-6);
}
} // namespace modulateUITest
