// The fade panel driven by synthesised events: shape, direction and range each one undo step,
// the range slider only for the decibel shapes, the curve a whole fade across the editor, and
// the ruler on the processing range.

#include "processors/utility/FadeUI.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/utility/FadeProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/PanelInputSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelvane::test;
using velmor::audio::FadeProcessor;
using velmor::audio::FadeUI;

namespace
{
std::vector<float> curveValues(FadeUI& panel)
{
    std::vector<float> values;
    for (const auto& p : panel.getCurveEditor().getCurve(0).points)
        values.push_back(p.y);
    return values;
}
} // namespace

TEST(FadeUI, OpensWithoutChangingTheProcessorAndShowsTheRange)
{
    FadeProcessor processor;
    processor.initializePresetHandling(&processor);
    processor.setProperty(FadeProcessor::processingRangeProperty, velmor::types::Range<long long>(96000, 240000),
                          false);
    ProcessorEventLog log(processor);
    FadeUI panel(&processor);
    dispatchPending();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(panel.getWidth(), FadeUI::defaultWidth);
    EXPECT_EQ(panel.getHeight(), FadeUI::defaultHeight);
    EXPECT_EQ(panel.getFunctionBox().getText(), "Exponential");
    EXPECT_TRUE(panel.getFadeOutToggle().getToggleState());
    EXPECT_FALSE(panel.getFadeInToggle().getToggleState());
    EXPECT_TRUE(panel.getRangeSlider().isEnabled());
    // Seconds at the panel's rate (48 kHz without a format).
    EXPECT_EQ(panel.getTimeRuler().getRange().start, 2.0);
    EXPECT_EQ(panel.getTimeRuler().getRange().end, 5.0);

    // The curve is the processor's own fade of the editor's width, gain upwards.
    const int n = panel.getCurveEditor().getWidth();
    const auto values = curveValues(panel);
    ASSERT_EQ(static_cast<int>(values.size()), n);
    for (int i : {0, n / 3, n / 2, n - 1})
        EXPECT_NEAR(values[static_cast<size_t>(i)],
                    FadeProcessor::gainAt(FadeProcessor::exponential, FadeProcessor::fadeOut, -40.0f, i, n), 1e-6f)
            << i;
}

// A shape picked from the list, the fade-in toggle, a drag of the range and a preset load, each
// one undo step; undo brings back the controls and the curve.
TEST(FadeUI, EditsArePickedClickedDraggedAndUndoneOneStepEach)
{
    FadeProcessor processor;
    processor.initializePresetHandling(&processor);
    FadeUI panel(&processor);
    OnScreen shown(panel);
    pump();
    const auto exponentialOut = curveValues(panel);

    pickFromBox(panel.getFunctionBox(), "Linear");
    EXPECT_EQ(processor.getParameterValue(FadeProcessor::functionIndex), FadeProcessor::linear);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    dispatchPending();
    EXPECT_FALSE(panel.getRangeSlider().isEnabled()) << "the linear shape has no range";
    pickFromBox(panel.getFunctionBox(), "Linear");
    EXPECT_EQ(processor.getNumUndoSteps(), 1) << "the same shape again is no edit";

    const auto linearOut = curveValues(panel);
    clickOn(panel.getFadeInToggle());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(FadeProcessor::directionIndex), FadeProcessor::fadeIn);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    EXPECT_TRUE(panel.getFadeInToggle().getToggleState());
    EXPECT_FALSE(panel.getFadeOutToggle().getToggleState());
    // The fade in is the fade out mirrored in time, one sample along.
    const auto linearIn = curveValues(panel);
    ASSERT_EQ(linearIn.size(), linearOut.size());
    for (size_t i = 1; i < linearIn.size(); ++i)
        ASSERT_NEAR(linearIn[i], linearOut[linearOut.size() - i], 1e-5f) << i;

    pickFromBox(panel.getFunctionBox(), "Logarithmic");
    dispatchPending();
    EXPECT_TRUE(panel.getRangeSlider().isEnabled());
    EXPECT_EQ(processor.getNumUndoSteps(), 3);
    dragAcross(panel.getRangeSlider());
    const float dragged = processor.getParameterValue(FadeProcessor::rangeIndex);
    EXPECT_NE(dragged, -40.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 4);

    // The header's next-preset arrow loads Reset, the only entry.
    auto* header = panel.getHeaderBar();
    ASSERT_NE(header, nullptr);
    clickOn(header->getNextPresetButton());
    pump();
    dispatchPending();
    EXPECT_EQ(processor.getNumUndoSteps(), 5);
    EXPECT_EQ(panel.getFunctionBox().getText(), "Exponential");
    EXPECT_TRUE(panel.getFadeOutToggle().getToggleState());
    EXPECT_EQ(curveValues(panel), exponentialOut);

    processor.undo();
    dispatchPending();
    EXPECT_EQ(panel.getFunctionBox().getText(), "Logarithmic");
    EXPECT_NEAR(panel.getRangeSlider().getValue(), dragged, 1e-4);
    for (int step = 0; step < 4; ++step)
        processor.undo();
    dispatchPending();
    EXPECT_EQ(panel.getFunctionBox().getText(), "Exponential");
    EXPECT_TRUE(panel.getFadeOutToggle().getToggleState());
    EXPECT_NEAR(panel.getRangeSlider().getValue(), -40.0, 1e-4);
    EXPECT_EQ(curveValues(panel), exponentialOut);
}

// At 0 dB the decibel shapes draw the straight ramp.
TEST(FadeUI, ZeroDecibelsDrawsTheLinearRamp)
{
    FadeProcessor processor;
    processor.initializePresetHandling(&processor);
    FadeUI panel(&processor);
    processor.setParameterValue(FadeProcessor::functionIndex, FadeProcessor::linear, nullptr, true);
    dispatchPending();
    const auto ramp = curveValues(panel);
    processor.setParameterValue(FadeProcessor::rangeIndex, 0.0f, nullptr, true);
    for (int function : {FadeProcessor::exponential, FadeProcessor::logarithmic})
    {
        processor.setParameterValue(FadeProcessor::functionIndex, static_cast<float>(function), nullptr, true);
        dispatchPending();
        EXPECT_EQ(curveValues(panel), ramp) << function;
    }
}
