/*
 * Shows the processor's gain curve over its processing range and turns mouse gestures on the
 * editor into edits of the processor's points. The processor owns the points: an edit fetches a
 * copy, changes it, hands it back with setPoints and lets updateCurve redraw from what the
 * processor then reports. Handle ids are indexes into that point list. During a drag m_dragging
 * keeps the handles from being rebuilt under the mouse, and m_undoPending delays the undo state to
 * the first real move.
 */
#include "processors/utility/VolumeCurveUI.h"

#include "core/localization/TranslatedText.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/utility/VolumeCurveProcessor.h"

#include <algorithm>

namespace velmor::audio
{
VolumeCurveUI::VolumeCurveUI(VolumeCurveProcessor* processor) : ProcessorUI(processor), m_curve(*processor)
{
    m_curveEditor.setName("curveEditor");
    addAndMakeVisible(m_curveEditor);
    addAxis(m_timeRuler, "timeRuler", Axis::top, translatedText("Time (s)"), {0.0, 10.0});
    addAxis(m_gainAxis, "gainAxis", Axis::left, translatedText("Gain (%)"), {0.0, 100.0 * maximumGain});
    m_curveEditor.addListener(this);

    addHeaderBar();
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

VolumeCurveUI::~VolumeCurveUI()
{
    m_curveEditor.removeListener(this);
}

void VolumeCurveUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void VolumeCurveUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // The axes reach their margin beyond the editor at each end, so that their ends meet its edges.
    m_timeRuler.setBounds(40, 56, std::max(0, w - 40), 40);
    m_gainAxis.setBounds(8, 80, 48, std::max(0, h - 80));
    // At the default 680 by 400 the editor spans x 56 to 664 and y 96 to 384, while the ruler
    // spans 40 to 680 and the gain axis 80 to 400: 16 pixels more at each end. std::max keeps a
    // very small panel from producing negative sizes.
    m_curveEditor.setBounds(56, 96, std::max(0, w - 72), std::max(0, h - 112));
    // Read only after the axes have their new bounds, so that the grid lines match the markers at
    // this size.
    m_curveEditor.yGridPositions = m_gainAxis.getCurrentMarkerPositions();
    m_curveEditor.xGridPositions = m_timeRuler.getCurrentMarkerPositions();
    updateCurve();
}

juce::String VolumeCurveUI::pointLabel(float value)
{
    return juce::String(value * 100.0f, 1) + " %";
}

void VolumeCurveUI::updateParameterControls()
{
    const auto range = m_curve.getRange();
    // An empty range leaves the ruler as it was, at first 0 to 10 s from the constructor.
    if (range.end > range.start)
        m_timeRuler.setRange(range.start, range.end);
    m_curveEditor.xGridPositions = m_timeRuler.getCurrentMarkerPositions();
    updateCurve();
}

void VolumeCurveUI::updateCurve()
{
    const auto range = m_curve.getRange();
    // An empty range counts as one second long, which keeps the divisions by d below defined. The
    // edit handlers use the same fallback, so handles and points convert alike in both directions.
    const double d = range.end > range.start ? range.end - range.start : 1.0;
    const auto points = m_curve.getPoints();
    // A drag keeps its handles: the editor owns them until the mouse lets go.
    if (!m_dragging)
    {
        m_curveEditor.handles.clear();
        for (size_t k = 0; k < points.size(); ++k)
        {
            CurveEditor::Handle h;
            // Handles use fractions of the view: in a range of 10 to 20 s a point at 12.5 s gets x
            // 0.25, and a gain of 1.0 gets y 0.5 because the view's top is 2.0.
            h.x = static_cast<float>((points[k].position - range.start) / d);
            h.y = points[k].value / maximumGain;
            h.size = 10.0f;
            h.colour = juce::Colour(curveColour);
            h.label = pointLabel(points[k].value);
            m_curveEditor.handles[static_cast<int>(k)] = h;
        }
    }
    const int n = m_curveEditor.getWidth();
    juce::Array<float> values;
    if (n > 0)
    {
        AutomationCurve curve;
        curve.setDefaultValue(1.0f);
        curve.setPoints(points);
        std::vector<float> gains(static_cast<size_t>(n));
        // One gain for each pixel column of the editor, from the same points as the handles.
        curve.render(n, {range.start, range.start + d}, gains.data());
        for (float g : gains)
            values.add(std::clamp(g / maximumGain, 0.0f, 1.0f));
    }
    m_curveEditor.setCurve(0, Curve(values, juce::Colour(curveColour), juce::Colours::transparentBlack, 1.5f));
    m_curveEditor.repaint();
}

void VolumeCurveUI::storeUndoState()
{
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
}

void VolumeCurveUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    // The whole drag is one undo step, taken before its first move; a press that does not
    // move (as in a double click) is no edit.
    m_dragging = true;
    m_undoPending = true;
}

void VolumeCurveUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    auto points = m_curve.getPoints();
    if (id < 0 || id >= static_cast<int>(points.size()))
        return;
    const auto range = m_curve.getRange();
    const double d = range.end > range.start ? range.end - range.start : 1.0;
    // A point moves between its neighbours, so the ids keep the points' order.
    const double lower = id > 0 ? points[static_cast<size_t>(id - 1)].position : range.start;
    // The first and last points have no neighbour on one side and stop at the range's edge
    // instead. With neighbours at 2 and 5 s, a drag to 7 s ends at 5 s.
    const double upper =
        id + 1 < static_cast<int>(points.size()) ? points[static_cast<size_t>(id + 1)].position : range.start + d;
    auto& point = points[static_cast<size_t>(id)];
    // A press reports the handle where it is: no move, no edit.
    if (handle.x == static_cast<float>((point.position - range.start) / d) && handle.y == point.value / maximumGain)
        return;
    const double position = std::clamp(range.start + handle.x * d, lower, upper);
    const float value = std::clamp(handle.y, 0.0f, 1.0f) * maximumGain;
    if (m_undoPending)
    {
        // Taken before setPoints, so the stored state still has the point at its old place;
        // clearing the flag keeps later moves of this drag out of the undo history.
        storeUndoState();
        m_undoPending = false;
    }
    point.position = position;
    point.value = value;
    // updateCurve leaves the handles alone during a drag, so the clamped place is written back
    // here. It uses the same float arithmetic as the comparison above, so a repeated report of
    // this place counts as no move.
    handle.x = static_cast<float>((point.position - range.start) / d);
    handle.y = point.value / maximumGain;
    handle.label = pointLabel(point.value);
    m_curve.setPoints(std::move(points));
    updateCurve();
}

void VolumeCurveUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    // Cleared before updateCurve, which rebuilds the handles only when no drag is running.
    m_dragging = false;
    m_undoPending = false;
    updateCurve();
}

void VolumeCurveUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    auto points = m_curve.getPoints();
    if (id < 0 || id >= static_cast<int>(points.size()))
        return;
    // Comes after the id check, so an id without a point adds no undo step, and before the
    // removal, so the state still contains the point.
    storeUndoState();
    points.erase(points.begin() + id);
    m_curve.setPoints(std::move(points));
    updateCurve();
}

void VolumeCurveUI::backGroundDoubleClick(CurveEditor*, juce::Point<float> const& position)
{
    const auto range = m_curve.getRange();
    const double d = range.end > range.start ? range.end - range.start : 1.0;
    storeUndoState();
    auto points = m_curve.getPoints();
    AutomationPoint p;
    p.position = range.start + std::clamp(position.x, 0.0f, 1.0f) * d;
    p.value = std::clamp(position.y, 0.0f, 1.0f) * maximumGain;
    // Appending is enough, since setPoints sorts by time; updateCurve then gives the handles ids
    // in the new order.
    points.push_back(p);
    m_curve.setPoints(std::move(points));
    updateCurve();
}
} // namespace velmor::audio
