/*
 * Drives the dither panel with synthetic mouse and keyboard input, then checks the processor's
 * parameters, its undo count and what the panel shows. Each edit is followed by dispatchPending()
 * before the checks, so they see the state after posted messages have run. The steps build on one
 * another: the undo count rises from 0 to 3, and the undos at the end rely on exactly those three
 * edits.
 */
#include "processors/effects/DitherUI.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/DitherProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/PanelInputSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using velmor::audio::Dithering;
using velmor::audio::DitherProcessor;
using velmor::audio::DitherUI;

namespace ditherUITest
{
// Opening changes nothing and shows 16 bits with shaping on; the resolution picked with the
// mouse, a typed filter length and the toggle are one step each (the present resolution none);
// undo brings the controls back; turning shaping off flattens the curve to 0 dB.
TEST(DitherUI, ResolutionFilterLengthAndShapingDrivenByEvents)
{
    DitherProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    auto ui = processor.createUserInterface();
    // A cast to a reference throws std::bad_cast if the interface is of another type, so the test
    // fails here.
    auto& panel = dynamic_cast<DitherUI&>(*ui);
    OnScreen shown(panel);
    dispatchPending();
    pump(50);
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(panel.getResolutionBox().getText(), "16");
    EXPECT_TRUE(panel.getNoiseShapingToggle().getToggleState());
    // The axis ends at half the 48000 Hz sample rate set above.
    EXPECT_NEAR(panel.getFrequencyAxis().getRange().end, 24000.0, 1e-6);

    pickFromBox(panel.getResolutionBox(), "16");
    dispatchPending();
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    pickFromBox(panel.getResolutionBox(), "20");
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Dithering::targetResolutionIndex), 20.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    typeIntoTextBox(panel.getFilterLengthSlider(), "2.5");
    dispatchPending();
    EXPECT_NEAR(processor.getParameterValue(Dithering::filterLengthIndex), 2.5f, 1e-4f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    // Copied before the click, as the shaped curve is needed for comparison once the panel shows
    // the flat one.
    const auto shaped = panel.getCurveEditor().getCurve(0).points;
    clickOn(panel.getNoiseShapingToggle());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Dithering::noiseShapingIndex), 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 3);
    const auto flat = panel.getCurveEditor().getCurve(0).points;
    // With no points the loop below would check nothing and pass.
    ASSERT_FALSE(flat.isEmpty());
    for (const auto& point : flat)
        EXPECT_FLOAT_EQ(point.y, 0.5f);
    // One point more than 0.05 from the 0 dB height of 0.5 is enough; an empty shaped curve leaves
    // this false and fails.
    bool differs = false;
    for (int i = 0; i < shaped.size(); ++i)
        differs = differs || std::abs(shaped[i].y - 0.5f) > 0.05f;
    EXPECT_TRUE(differs);

    // Undone in reverse: the toggle, the filter length, then the resolution.
    processor.undo();
    processor.undo();
    processor.undo();
    dispatchPending();
    EXPECT_EQ(panel.getResolutionBox().getText(), "16");
    EXPECT_TRUE(panel.getNoiseShapingToggle().getToggleState());
    EXPECT_NEAR(panel.getFilterLengthSlider().getValue(), 1.0, 1e-6);
}
} // namespace ditherUITest
