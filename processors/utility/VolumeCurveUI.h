#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::audio
{
class VolumeCurveProcessor;

/** The volume curve's panel: the gain curve over the processing range, its points as handles.
    A double click on the background adds a point there, a drag moves one between its
    neighbours, a double click on a point removes it; each edit is one undo step. */
class VolumeCurveUI : public ProcessorUI, private CurveEditor::Listener
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 400;
    /** The top of the view is this gain factor (200 %). */
    static constexpr float maximumGain = 2.0f;
    static constexpr juce::uint32 curveColour = palette::highlight;

    explicit VolumeCurveUI(VolumeCurveProcessor* processor);
    ~VolumeCurveUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** Handles and curve from the processor's points over the processing range. */
    void updateCurve();
    /** A point's label: its gain in percent with one decimal. */
    static juce::String pointLabel(float value);

    CurveEditor& getCurveEditor() { return m_curveEditor; }
    Axis& getTimeRuler() { return m_timeRuler; }

private:
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&) override;
    void backGroundDoubleClick(CurveEditor*, juce::Point<float> const& position) override;
    void storeUndoState();

    VolumeCurveProcessor& m_curve;
    CurveEditor m_curveEditor;
    Axis m_timeRuler;
    Axis m_gainAxis;
    bool m_dragging = false;
    bool m_undoPending = false;
};
} // namespace velmor::audio
