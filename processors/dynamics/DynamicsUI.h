#pragma once

#include "gui/graphs/Axis.h"
#include "processors/dynamics/LevelHistoryPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class DynamicsProcessor;
class SideChainComponent;

/** The compressor/expander panel: the static transfer curve on a level plane, with handles that
    drag the threshold (bottom and left edges) and the ratio, over a five-second history of the
    processed level and of the gain; two bar meters; the time and level knobs; and the side-chain
    section, shown by a button at the bottom. "GainRange" (property 0) is the depth in dB of
    every level display. A handle press with its drag is one undo step. */
class DynamicsUI : public LevelHistoryPanel, public CurveEditor::Listener
{
public:
    static constexpr int defaultWidth = 728;
    static constexpr int defaultHeight = 564;
    enum PanelCurveIds
    {
        transferCurveId = TransferCurveControl::transferCurveId
    };
    enum HandleIds
    {
        bottomThresholdHandle = TransferCurveControl::bottomThresholdHandle,
        leftThresholdHandle = TransferCurveControl::leftThresholdHandle,
        ratioHandle = TransferCurveControl::ratioHandle
    };

    explicit DynamicsUI(DynamicsProcessor* processor);
    ~DynamicsUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void timerCallback() override;

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;

    /** The transfer curve from threshold, ratio and knee, as curve 2. */
    void updateMappingCurve();
    /** The three handles from threshold and ratio. */
    void updateHandles();
    /** A level in dB as a plane coordinate, and back. */
    float levelToUnit(float level) const;
    float unitToLevel(float unit) const;

    SideChainComponent& getSideChain() { return *m_sideChain; }
    juce::TextButton& getSideChainButton() { return m_sideChainButton; }
    juce::TextButton& getAutoMakeUpButton() { return m_autoMakeUp; }
    juce::TextButton& getAutoReleaseButton() { return m_autoRelease; }
    juce::ComboBox& getOversamplingBox() { return m_oversampling; }
    juce::ComboBox& getSourceBox() { return m_source; }
    Axis& getTimeAxis() { return m_timeAxis; }
    Axis& getInputAxis() { return m_inputAxis; }
    Axis& getOutputAxis() { return m_outputAxis; }
    ui::ProcessorParameterSlider& getSlider(int parameterIndex) const;

protected:
    void gainRangeChanged(float range) override;

private:
    void showSideChain(bool show);
    void updateGrid();

    DynamicsProcessor& m_dynamics;
    TransferCurveControl m_transferCurve;
    Axis m_inputAxis;
    Axis m_outputAxis;
    Axis m_timeAxis;
    std::vector<ui::ProcessorParameterSlider*> m_sliders;
    juce::TextButton m_autoMakeUp;
    juce::TextButton m_autoRelease;
    juce::ComboBox m_oversampling;
    juce::ComboBox m_source;
    juce::TextButton m_sideChainButton;
    std::unique_ptr<SideChainComponent> m_sideChain;
};
} // namespace velmor::audio
