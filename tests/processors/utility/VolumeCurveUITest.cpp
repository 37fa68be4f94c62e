// The volume curve panel driven by synthesised mouse events: a point added with a double click,
// dragged and removed, each one undo step; the handles and labels follow the processor's curve
// and a new processing range.

#include "processors/utility/VolumeCurveUI.h"
#include "processors/utility/VolumeCurveProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using velmor::audio::VolumeCurveProcessor;
using velmor::audio::VolumeCurveUI;
using velmor::types::Range;

namespace
{
juce::Point<int> pixelOf(VolumeCurveUI& panel, float x, float y)
{
    return panel.getCurveEditor().toPixels({x, y}).roundToInt();
}

void doubleClick(juce::Component& c, juce::Point<int> at)
{
    // Apart from any earlier click, so that the two are not counted with it.
    pump(juce::MouseEvent::getDoubleClickTimeout() + 100);
    moveMouseTo(c, at);
    for (int k = 0; k < 2; ++k)
    {
        sendMouse(c, at, juce::ModifierKeys::leftButtonModifier);
        sendMouse(c, at, {});
    }
    pump();
}
} // namespace

TEST(VolumeCurveUI, PointsAreAddedDraggedAndRemovedOneUndoStepEach)
{
    VolumeCurveProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    processor.setProperty(VolumeCurveProcessor::processingRangeProperty, Range<long long>(48000, 48000 * 5), true);
    ProcessorEventLog log(processor);
    VolumeCurveUI panel(&processor);
    OnScreen shown(panel);
    dispatchPending();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(panel.getWidth(), VolumeCurveUI::defaultWidth);
    EXPECT_EQ(panel.getTimeRuler().getRange().start, 1.0);
    EXPECT_EQ(panel.getTimeRuler().getRange().end, 5.0);
    auto& editor = panel.getCurveEditor();
    EXPECT_TRUE(editor.handles.empty());

    // A double click at a quarter of the range and a quarter of the height: 1 s in, 50 %.
    doubleClick(editor, pixelOf(panel, 0.25f, 0.25f));
    auto points = processor.getPoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_NEAR(points[0].position, 2.0, 0.02);
    EXPECT_NEAR(points[0].value, 0.5f, 0.01f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    ASSERT_EQ(editor.handles.size(), 1u);
    EXPECT_EQ(editor.handles[0].label, VolumeCurveUI::pointLabel(points[0].value));
    EXPECT_EQ(VolumeCurveUI::pointLabel(0.5f), "50.0 %");

    // A drag of the point up to 150 %, in many moves: one step.
    const auto from = pixelOf(panel, editor.handles[0].x, editor.handles[0].y);
    moveMouseTo(editor, from);
    sendMouse(editor, from, juce::ModifierKeys::leftButtonModifier);
    const auto to = pixelOf(panel, 0.25f, 0.75f);
    for (int k = 1; k <= 10; ++k)
        sendMouse(editor, from + (to - from) * k / 10, juce::ModifierKeys::leftButtonModifier);
    sendMouse(editor, to, {});
    pump();
    points = processor.getPoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_NEAR(points[0].value, 1.5f, 0.02f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    // The processing uses the new curve with its next block.
    processor.reset();
    const auto out = processor.process(velmor::audio::Signal32(2, 16, 1.0f), false);
    EXPECT_NEAR(out.getReadPointer(0)[0], points[0].value, 1e-6f);

    // A double click on the point removes it.
    doubleClick(editor, pixelOf(panel, editor.handles[0].x, editor.handles[0].y));
    EXPECT_TRUE(processor.getPoints().empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    processor.undo();
    dispatchPending();
    ASSERT_EQ(editor.handles.size(), 1u);
    EXPECT_NEAR(processor.getPoints()[0].value, 1.5f, 0.02f);
    processor.undo();
    dispatchPending();
    EXPECT_NEAR(processor.getPoints()[0].value, 0.5f, 0.01f);
    EXPECT_NEAR(editor.handles[0].y, 0.25f, 0.01f);
    processor.undo();
    dispatchPending();
    EXPECT_TRUE(editor.handles.empty());
}

TEST(VolumeCurveUI, ANewRangeMovesThePointsWithIt)
{
    VolumeCurveProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    processor.setProperty(VolumeCurveProcessor::processingRangeProperty, Range<long long>(0, 96000), true);
    processor.setPoints({{0.5, 0.5f, 0.0f, 0.0f}});
    VolumeCurveUI panel(&processor);
    dispatchPending();
    ASSERT_EQ(panel.getCurveEditor().handles.size(), 1u);
    EXPECT_NEAR(panel.getCurveEditor().handles[0].x, 0.25f, 1e-6f);

    processor.setProperty(VolumeCurveProcessor::processingRangeProperty, Range<long long>(480000, 960000), true);
    dispatchPending();
    EXPECT_EQ(panel.getTimeRuler().getRange().start, 10.0);
    EXPECT_EQ(panel.getTimeRuler().getRange().end, 20.0);
    EXPECT_NEAR(panel.getCurveEditor().handles[0].x, 0.25f, 1e-6f) << "the same place in the new range";
    EXPECT_DOUBLE_EQ(processor.getPoints()[0].position, 12.5);
}
