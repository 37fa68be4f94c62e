/*
 * Works the volume panel with synthesised mouse and key input and checks that its controls and the
 * processor's parameters agree in both directions. Input on a control must reach the processor as
 * one undo step, and an undo must come back to the control once pending messages are dispatched.
 * The second test is one long sequence: each expected step count builds on the actions before it,
 * and the undos then unwind them in reverse order, so an action cannot be added or moved without
 * adjusting what follows.
 */
#include "processors/utility/VolumeUI.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/utility/VolumeProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using velmor::audio::VolumeProcessor;
using velmor::audio::VolumeUI;

TEST(VolumeUI, OpensAtItsDefaultSizeWithoutChangingTheProcessor)
{
    VolumeProcessor processor;
    processor.setParameterValue(VolumeProcessor::levelIndex, -12.5f, nullptr, false);
    processor.setParameterValue(VolumeProcessor::invertIndex, 1.0f, nullptr, false);
    processor.initializePresetHandling(&processor);
    // The log starts after the parameters are set, so an event in it can only come from opening
    // the panel.
    ProcessorEventLog log(processor);
    auto panel = processor.createUserInterface();
    // The cast to a reference throws if the processor creates another kind of panel, which ends
    // the test here.
    auto& volume = dynamic_cast<VolumeUI&>(*panel);
    EXPECT_EQ(volume.getWidth(), VolumeUI::defaultWidth);
    EXPECT_EQ(volume.getHeight(), VolumeUI::defaultHeight);
    EXPECT_NEAR(volume.getLevelSlider().getValue(), -12.5, 1e-6);
    EXPECT_TRUE(volume.getInvertToggle().getToggleState());
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}

// One drag, one typed value, one toggle click and one preset load, each one undo step; undo
// brings the controls back.
TEST(VolumeUI, DragTypedValueToggleAndPresetAreOneUndoStepEach)
{
    VolumeProcessor processor;
    processor.initializePresetHandling(&processor);
    VolumeUI panel(&processor);
    OnScreen shown(panel);
    auto& slider = panel.getLevelSlider();
    const auto left = juce::ModifierKeys::leftButtonModifier;

    // A drag across the track: many moves, one step.
    const int y = slider.getHeight() / 2;
    moveMouseTo(slider, {40, y});
    sendMouse(slider, {40, y}, left);
    // Thirteen moves with the button held, from 60 to 300. Only the release below, sent with no
    // button, ends the gesture, so the step count is read after it.
    for (int x = 60; x <= 300; x += 20)
        sendMouse(slider, {x, y}, left);
    sendMouse(slider, {300, y}, {});
    pump();
    // The value reached depends on the slider's layout, so it is only required to differ from the
    // default 0 and is kept for comparison after the undos.
    const float dragged = processor.getParameterValue(VolumeProcessor::levelIndex);
    EXPECT_NE(dragged, 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    // A value typed into the text box.
    ASSERT_TRUE(openTextBox(slider));
    // The open text box holds the keyboard focus, so it must be fetched after openTextBox and
    // before any typing.
    auto* editor = dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE(editor, nullptr);
    // Selecting the old text makes the typed value replace it instead of being inserted into it.
    selectAll();
    typeText("-7.25");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    // -7.25 is exact in binary floating point, so the parameter can be compared without a
    // tolerance.
    EXPECT_EQ(processor.getParameterValue(VolumeProcessor::levelIndex), -7.25f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    // The polarity toggle.
    clickOn(panel.getInvertToggle());
    pump();
    EXPECT_EQ(processor.getParameterValue(VolumeProcessor::invertIndex), 1.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // The header bar's next-preset arrow, with Reset the only entry, loads Reset: both controls
    // go back to the defaults, as one more step.
    auto* header = panel.getHeaderBar();
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(processor.getNumPresets(), 1);
    ASSERT_TRUE(header->getNextPresetButton().isShowing());
    clickOn(header->getNextPresetButton());
    pump();
    dispatchPending();
    EXPECT_EQ(processor.getNumUndoSteps(), 4);
    EXPECT_NEAR(slider.getValue(), 0.0, 1e-6);
    EXPECT_FALSE(panel.getInvertToggle().getToggleState());
    // This undo goes through the header's button, the later ones through the processor. Taking
    // back the one preset step must restore both the level and the toggle.
    clickOn(header->getUndoButton());
    pump();
    dispatchPending();
    EXPECT_NEAR(slider.getValue(), -7.25, 1e-4);
    EXPECT_TRUE(panel.getInvertToggle().getToggleState());

    // Three steps are left, undone newest first: the toggle, the typed value, then the drag.
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(VolumeProcessor::invertIndex), 0.0f);
    EXPECT_FALSE(panel.getInvertToggle().getToggleState());
    processor.undo();
    dispatchPending();
    // The parameter must return to the very same float, while the slider, which holds a double, is
    // given a small tolerance.
    EXPECT_EQ(processor.getParameterValue(VolumeProcessor::levelIndex), dragged);
    EXPECT_NEAR(slider.getValue(), dragged, 1e-4);
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(VolumeProcessor::levelIndex), 0.0f);
    EXPECT_NEAR(slider.getValue(), 0.0, 1e-6);
}
