#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/themes/Palette.h"
#include "processors/restoration/RepairPanel.h"

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class DuRureProcessor;

/** The de-clip panel: the two clipping thresholds as sliders and as markers on the amplitude
    histograms of the input and the output, threshold linking and detection, and the input
    gain, output gain and quality knobs. A marker drag is one undo step. */
class DuRureUI : public RepairPanel, public CurveEditor::Listener
{
public:
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 372;
    static constexpr int refreshMilliseconds = 40;
    enum HandleIds
    {
        negativeHandle = 1,
        positiveHandle = 2
    };
    static constexpr juce::uint32 inputColour = 0x40ffffff;
    static constexpr juce::uint32 outputColour = palette::highlight;

    explicit DuRureUI(DuRureProcessor* processor);
    ~DuRureUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** Hands on thresholds the processing found, then redraws both histograms. */
    void refreshDisplay() override;

    /** Horizontal marker position of a threshold in dB: amplitude -1 at 0, +1 at 1. */
    static float markerPosition(float decibels, bool positive);

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&) override;
    void backGroundDoubleClick(CurveEditor*, juce::Point<float> const&) override;

    CurveEditor& getHistogramView() { return m_view; }
    ui::ProcessorParameterSlider& getPositiveThreshold() { return *m_positive; }
    ui::ProcessorParameterSlider& getNegativeThreshold() { return *m_negative; }
    ui::IconButton& getLinkButton() { return m_link; }
    ui::IconButton& getDetectButton() { return m_detect; }

private:
    void otherButtonClicked(juce::Button* button) override;
    void moveMarkers();
    /** The parameter a marker stands for, or -1. */
    static int parameterOf(int handleId);

    DuRureProcessor* const m_durure;
    ui::ProcessorParameterSlider* m_positive = nullptr;
    ui::ProcessorParameterSlider* m_negative = nullptr;
    ui::ProcessorParameterSlider* m_inputGain = nullptr;
    ui::ProcessorParameterSlider* m_outputGain = nullptr;
    ui::ProcessorParameterSlider* m_quality = nullptr;
    ui::IconButton m_link;
    ui::IconButton m_detect;
    juce::GroupComponent m_group;
    juce::Label m_histogramLabel;
    CurveEditor m_view;
    Axis m_verticalAxis;
    Axis m_horizontalAxis;
};
} // namespace velmor::audio
