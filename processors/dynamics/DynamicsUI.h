#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/widgets/CompactLevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class ProcessorParameterSlider;

namespace velmor::audio
{
class DynamicsProcessor;
class SideChainComponent;

/** The compressor/expander panel: the static transfer curve on a level plane, with handles that
    drag the threshold (bottom and left edges) and the ratio, over a five-second history of the
    processed level and of the gain; two bar meters; the time and level knobs; and the side-chain
    section, shown by a button at the bottom. "GainRange" (property 0) is the depth in dB of
    every level display. A handle press with its drag is one undo step. */
class DynamicsUI : public ProcessorUI, public juce::Timer, public CurveEditor::Listener
{
public:
    static constexpr int defaultWidth = 728;
    static constexpr int defaultHeight = 564;
    enum PropertyIds
    {
        gainRangePropertyId = 0
    };
    enum CurveIds
    {
        levelHistoryCurveId = 0,
        gainHistoryCurveId = 1,
        transferCurveId = 2
    };
    enum HandleIds
    {
        bottomThresholdHandle = 0,
        leftThresholdHandle = 1,
        ratioHandle = 2
    };

    explicit DynamicsUI(DynamicsProcessor* processor);
    ~DynamicsUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Taken on any thread; the meters get the format on the message thread. */
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void updateParameterControls() override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& list) override;
    void timerCallback() override;

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;

    /** The transfer curve from threshold, ratio and knee, as curve 2. */
    void updateMappingCurve();
    /** The three handles from threshold and ratio. */
    void updateHandles();
    /** Applies "GainRange" to the axes, the range button, the meters and the plane. */
    void updateGainRange();
    float getGainRange() const;
    /** A level in dB as a plane coordinate, and back. */
    float levelToUnit(float level) const;
    float unitToLevel(float unit) const;

    CurveEditor& getCurveEditor() { return m_curveEditor; }
    CompactLevelMeter& getLevelMeter() { return m_levelMeter; }
    CompactLevelMeter& getChangeMeter() { return m_changeMeter; }
    SideChainComponent& getSideChain() { return *m_sideChain; }
    juce::TextButton& getSideChainButton() { return m_sideChainButton; }
    juce::TextButton& getRangeButton() { return m_rangeButton; }
    juce::TextButton& getAutoMakeUpButton() { return m_autoMakeUp; }
    juce::TextButton& getAutoReleaseButton() { return m_autoRelease; }
    juce::ComboBox& getOversamplingBox() { return m_oversampling; }
    juce::ComboBox& getSourceBox() { return m_source; }
    Axis& getTimeAxis() { return m_timeAxis; }
    Axis& getInputAxis() { return m_inputAxis; }
    Axis& getOutputAxis() { return m_outputAxis; }
    ProcessorParameterSlider& getSlider(int parameterIndex) const;

protected:
    void onPropertyChanged(int id, const Variant& value) override;

private:
    void showSideChain(bool show);
    void updateGrid();

    DynamicsProcessor& m_dynamics;
    std::vector<int> m_gestures;
    bool m_gestureOpen = false;
    CurveEditor m_curveEditor;
    Axis m_inputAxis;
    Axis m_outputAxis;
    Axis m_timeAxis;
    CompactLevelMeter m_levelMeter;
    CompactLevelMeter m_changeMeter;
    std::vector<ProcessorParameterSlider*> m_sliders;
    juce::TextButton m_autoMakeUp;
    juce::TextButton m_autoRelease;
    juce::ComboBox m_oversampling;
    juce::ComboBox m_source;
    juce::TextButton m_rangeButton;
    juce::TextButton m_sideChainButton;
    std::unique_ptr<SideChainComponent> m_sideChain;
};
} // namespace velmor::audio
