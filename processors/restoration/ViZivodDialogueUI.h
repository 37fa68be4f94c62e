#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "processors/restoration/RepairPanel.h"

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class ViZivodDialogueProcessor;

/** The dialogue de-click panel: sensitivity and click expansion knobs, the detection's low-cut
    and high-cut weighting as two bands of a curve editor with their switches, the detection
    frequency as a handle that moves along the frequency axis, and the solo switch. */
class ViZivodDialogueUI : public RepairPanel, public EqualizerCurveEditor::Listener, public CurveEditor::Listener
{
public:
    static constexpr int defaultWidth = 720;
    static constexpr int defaultHeight = 360;
    static constexpr int detectionHandle = 0x3000;
    static constexpr float lowestFrequency = 50.0f;

    explicit ViZivodDialogueUI(ViZivodDialogueProcessor* processor);
    ~ViZivodDialogueUI() override;

    void resized() override;
    void updateParameterControls() override;
    /** Puts both bands and the detection handle from the parameters into the editor. */
    void updateFilterBands();

    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;
    void resetBand(EqualizerCurveEditor*, int band) override;
    void bandGestureChange(bool starting, EqualizerCurveEditor*, int band) override;
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle) override;

    EqualizerCurveEditor& getCurveEditor() { return m_editor; }
    ui::ProcessorParameterSlider& getSensitivityKnob() { return *m_sensitivity; }
    ui::ProcessorParameterSlider& getClickExpandKnob() { return *m_clickExpand; }
    ui::IconButton& getLowCutButton() { return m_lowCut; }
    ui::IconButton& getHighCutButton() { return m_highCut; }
    ui::IconButton& getSoloButton() { return m_solo; }

private:
    float handleFrequency(const CurveEditor::Handle& handle) const;

    ui::ProcessorParameterSlider* m_sensitivity = nullptr;
    ui::ProcessorParameterSlider* m_clickExpand = nullptr;
    ui::IconButton m_solo;
    ui::IconButton m_lowCut;
    ui::IconButton m_highCut;
    EqualizerCurveEditor m_editor;
    Axis m_frequencyAxis;
    Axis m_gainAxis;
    bool m_settingBands = false;
    bool m_dragging = false;
};
} // namespace velmor::audio
