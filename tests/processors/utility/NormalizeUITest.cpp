// The normalize panel driven by synthesised events: method, target and gates each one undo step,
// the gates only for the loudness method, and the analysis line saying what the processor will
// do with the audio.

#include "processors/utility/NormalizeUI.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/utility/NormalizeProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/PanelInputSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using velmor::audio::NormalizeProcessor;
using velmor::audio::NormalizeUI;

TEST(NormalizeUI, OpensWithoutChangingTheProcessorAndSaysNoAnalysisRanYet)
{
    NormalizeProcessor processor;
    processor.initializePresetHandling(&processor);
    // The log is attached before the panel exists, so an event sent by the panel's constructor
    // would be recorded too.
    ProcessorEventLog log(processor);
    NormalizeUI panel(&processor);
    // Queued messages are delivered first; otherwise a change the panel had posted for later would
    // slip past the empty log.
    dispatchPending();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(panel.getWidth(), NormalizeUI::defaultWidth);
    EXPECT_EQ(panel.getHeight(), NormalizeUI::defaultHeight);
    EXPECT_EQ(panel.getMethodBox().getText(), "ITU-R BS.1770 (EBU R-128)");
    EXPECT_EQ(panel.getCaption(panel.getTargetSlider())->getText(), "Target level (LUFS/LKFS)");
    EXPECT_TRUE(panel.getAbsoluteGateToggle().getToggleState());
    EXPECT_TRUE(panel.getAbsoluteGateSlider().isEnabled());
    EXPECT_TRUE(panel.getStatus().getText().startsWith("Not analysed yet"));

    // After an analysis the line gives the measured level and the gain.
    ASSERT_TRUE(processor.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    // The method and target are set on the processor, not through the controls, to give a reading
    // that can be worked out by hand.
    processor.setParameterValue(NormalizeProcessor::methodIndex, NormalizeProcessor::samplePeak, nullptr, false);
    processor.setParameterValue(NormalizeProcessor::targetLevelIndex, 0.0f, nullptr, false);
    processor.reset();
    velmor::audio::Signal32 block(1, 100, 0.0f);
    // The one sample that is not zero sets the peak: 20 * log10(0.5) = -6.02 dBFS, and reaching
    // the 0 dB target takes 6.02 dB of gain.
    block.getWritePointer(0)[3] = 0.5f;
    processor.analyze(block, true);
    // The status line is refreshed by hand here, as the analysis was run directly on the
    // processor.
    panel.updateStatus();
    EXPECT_EQ(panel.getStatus().getText(), "Measured -6.02 dBFS, gain 6.02 dB.");
}

// A method picked from the list, a typed target, a gate switched off and a preset load, each
// one undo step; undo brings back the controls.
TEST(NormalizeUI, EditsArePickedTypedClickedAndUndoneOneStepEach)
{
    NormalizeProcessor processor;
    processor.initializePresetHandling(&processor);
    NormalizeUI panel(&processor);
    // The panel is shown and its events are pumped before the first click, so the synthesised
    // input meets a panel that is already on screen.
    OnScreen shown(panel);
    pump();

    // Step 1: the click has to reach the parameter as 0, and the threshold slider beside the
    // toggle is disabled along with it.
    clickOn(panel.getRelativeGateToggle());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(NormalizeProcessor::relativeGateIndex), 0.0f);
    EXPECT_FALSE(panel.getRelativeGateToggle().getToggleState());
    EXPECT_FALSE(panel.getRelativeGateSlider().isEnabled());
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    // Step 2: the typed text arrives as the exact value -16, which the undo further down has to
    // bring back.
    typeIntoTextBox(panel.getTargetSlider(), "-16");
    EXPECT_EQ(processor.getParameterValue(NormalizeProcessor::targetLevelIndex), -16.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    // Step 3: leaving the loudness method changes the target's unit in the caption from LUFS/LKFS
    // to dB. The absolute gate was never switched off, so its disabled controls can only come from
    // the method.
    pickFromBox(panel.getMethodBox(), "True peak");
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(NormalizeProcessor::methodIndex), NormalizeProcessor::truePeak);
    EXPECT_EQ(processor.getNumUndoSteps(), 3);
    EXPECT_EQ(panel.getCaption(panel.getTargetSlider())->getText(), "Target level (dB)");
    EXPECT_FALSE(panel.getAbsoluteGateToggle().isEnabled()) << "the gates are the loudness method's";
    EXPECT_FALSE(panel.getAbsoluteGateSlider().isEnabled());
    pickFromBox(panel.getMethodBox(), "True peak");
    EXPECT_EQ(processor.getNumUndoSteps(), 3) << "the same method again is no edit";

    auto* header = panel.getHeaderBar();
    ASSERT_NE(header, nullptr);
    // Step 4: loading a preset changes the method and the relative gate together, yet adds a
    // single undo step.
    clickOn(header->getNextPresetButton());
    pump();
    dispatchPending();
    EXPECT_EQ(processor.getNumUndoSteps(), 4);
    EXPECT_EQ(panel.getMethodBox().getSelectedItemIndex(), 0);
    EXPECT_TRUE(panel.getRelativeGateToggle().getToggleState());

    // One undo takes back the whole preset load, so the method and the typed target return
    // together.
    processor.undo();
    dispatchPending();
    EXPECT_EQ(panel.getMethodBox().getText(), "True peak");
    EXPECT_NEAR(panel.getTargetSlider().getValue(), -16.0, 1e-4);
    // The three steps left are the method, the target and the gate, undone in that order.
    // Afterwards the controls show the state from before the first click: first method in the
    // list, relative gate on, target -23.
    for (int step = 0; step < 3; ++step)
        processor.undo();
    dispatchPending();
    EXPECT_EQ(panel.getMethodBox().getSelectedItemIndex(), 0);
    EXPECT_TRUE(panel.getRelativeGateToggle().getToggleState());
    EXPECT_NEAR(panel.getTargetSlider().getValue(), -23.0, 1e-4);
}
