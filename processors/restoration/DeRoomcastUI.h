#pragma once

#include "core/types/Range.h"
#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "processors/restoration/RepairPanel.h"

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class DeRoomcastProcessor;

/** The reverb removal panel: the estimation controls (voice or conventional), the early-reflection
    switches, a curve view of the input, output and reverberation spectra with the early-reflection
    filter and four emphasis bands over it (while early reflections are learnt: the learnt impulse
    response over time), the output mix knobs, and the emphasis and difference switches. */
class DeRoomcastUI : public RepairPanel, public EqualizerCurveEditor::Listener, public CurveEditor::Listener
{
public:
    static constexpr int defaultWidth = 736;
    static constexpr int defaultHeight = 400;
    static constexpr int refreshMilliseconds = 40;
    static constexpr float lowestFrequency = 20.0f;
    /** One range for the level axis and the spectra drawn against it. */
    static constexpr float lowestLevel = -80.0f;
    static constexpr float highestLevel = 0.0f;
    /** The learnt impulse response shows this many dB below full scale. */
    static constexpr float impulseSpan = 48.0f;
    static constexpr int peakSlope = 12;
    enum CurveIds
    {
        inputCurve = 0,
        outputCurve = 1,
        reverbCurve = 2,
        filterCurve = 3
    };
    enum HandleIds
    {
        gainHandle = 12288,
        lowCutHandle = 12289,
        highCutHandle = 12290
    };

    explicit DeRoomcastUI(DeRoomcastProcessor* processor);
    ~DeRoomcastUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** The spectra, or the learnt impulse response while learning. */
    void refreshDisplay() override;
    /** Time view while learning, frequency view otherwise. */
    void updateAxisSettings();
    /** The early-reflection handles and curve and the emphasis bands from the parameters. */
    void updateCurveEditor();

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void bandGestureChange(bool started, EqualizerCurveEditor*, int band) override;
    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;
    void resetBand(EqualizerCurveEditor*, int band) override;

    types::Range<float> getLevelRange() const { return {lowestLevel, highestLevel}; }
    EqualizerCurveEditor& getCurveView() { return m_view; }
    Axis& getLevelAxis() { return m_levelAxis; }
    Axis& getHorizontalAxis() { return m_horizontalAxis; }
    Axis& getEmphasisAxis() { return m_emphasisAxis; }
    ui::ProcessorParameterSlider& getSensitivityKnob() { return *m_sensitivity; }
    ui::ProcessorParameterSlider& getReverbTimeKnob() { return *m_reverbTime; }
    ui::ProcessorParameterSlider& getReverbLevelKnob() { return *m_reverbLevel; }
    ui::ProcessorParameterSlider& getDryLevelKnob() { return *m_dryLevel; }
    juce::TextButton& getVoiceButton() { return m_voice; }
    juce::TextButton& getOtherButton() { return m_other; }
    juce::TextButton& getEstimateButton() { return m_estimate; }
    ui::IconButton& getLearnButton() { return m_learn; }
    ui::IconButton& getEnableButton() { return m_enable; }
    ui::IconButton& getCurveButton() { return m_curve; }
    ui::IconButton& getEmphasisButton() { return m_emphasis; }
    ui::IconButton& getDifferenceButton() { return m_difference; }
    juce::ToggleButton& getDrySwitch() { return m_dry; }

private:
    void otherButtonClicked(juce::Button* button) override;
    /** One write of a click's step, taken before: none when the value is already there. */
    void writeChanged(int index, float value);
    int erMode() const;
    float parameter(int index) const;

    DeRoomcastProcessor* const m_dereverb;
    juce::GroupComponent m_estimationGroup{"sourceReverbGroup"};
    juce::GroupComponent m_erGroup{"sourceReverbGroup"};
    ui::ProcessorParameterSlider* m_sensitivity = nullptr;
    ui::ProcessorParameterSlider* m_reverbTime = nullptr;
    ui::ProcessorParameterSlider* m_reverbLevel = nullptr;
    ui::ProcessorParameterSlider* m_dryLevel = nullptr;
    ui::ProcessorParameterSlider* m_reverbOutput = nullptr;
    ui::ProcessorParameterSlider* m_smoothing = nullptr;
    juce::Label m_inputLegend;
    juce::Label m_outputLegend;
    juce::Label m_reverbLegend;
    juce::ToggleButton m_dry{"Enable dry signal"};
    juce::ToggleButton m_reverb{"Enable reverb signal"};
    juce::TextButton m_estimate{"Estimate reverb time"};
    juce::TextButton m_other{"Processing mode"};
    juce::TextButton m_voice{"Processing mode"};
    ui::IconButton m_learn;
    ui::IconButton m_curve;
    ui::IconButton m_enable;
    ui::IconButton m_difference;
    ui::IconButton m_emphasis;
    EqualizerCurveEditor m_view;
    Axis m_levelAxis;
    Axis m_horizontalAxis;
    Axis m_emphasisAxis;
    types::Range<float> m_emphasisRange{-8.0f, 8.0f};
    float m_highestFrequency = 24000.0f;
    bool m_settingBands = false;
};
} // namespace velmor::audio
