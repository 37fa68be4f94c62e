#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/BandEditListener.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class ReferenceCancellerProcessor;

/** The reference canceller's panel: the combined channel's spectrum and the applied transfer
    function over frequency, the four emphasis bands dragged in the curve editor, knobs for
    reduction, ambience, reverberation time and time alignment, the reference channel, and
    switches for analysis, emphasis and difference monitoring, and Reset of the estimate. */
class ReferenceCancellerUI : public ProcessorUI,
                             public juce::Timer,
                             public BandEditListener,
                             public juce::Button::Listener
{
public:
    static constexpr int defaultWidth = 736;
    static constexpr int defaultHeight = 480;
    static constexpr int refreshMilliseconds = 40;
    static constexpr float lowestFrequency = 20.0f;
    static constexpr float peakSlope = 12.0f;
    static constexpr juce::uint32 spectrumColour = 0x40ffffff;
    static constexpr juce::uint32 transferColour = palette::highlight;
    static constexpr int transferCurveId = 2;

    explicit ReferenceCancellerUI(ReferenceCancellerProcessor* processor);
    ~ReferenceCancellerUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void timerCallback() override;
    void buttonClicked(juce::Button* button) override;

    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;

    /** Shows the four emphasis bands while the emphasis filter is on, none otherwise. */
    void updateBands();

    EqualizerCurveEditor& getCurveEditor() { return m_editor; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }
    ui::ProcessorParameterSlider& getReductionSlider() { return *m_reduction; }
    ui::ProcessorParameterSlider& getAmbienceSlider() { return *m_ambience; }
    ui::ProcessorParameterSlider& getReverbTimeSlider() { return *m_reverbTime; }
    ui::ProcessorParameterSlider& getTimeAlignSlider() { return *m_timeAlign; }
    juce::ComboBox& getReferenceChannelBox() { return m_referenceChannel; }
    juce::ToggleButton& getAnalysisToggle() { return m_analysis; }
    juce::ToggleButton& getEmphasisToggle() { return m_emphasis; }
    juce::ToggleButton& getDifferenceToggle() { return m_difference; }
    juce::TextButton& getResetButton() { return m_reset; }

private:
    void bandsReset() override { updateBands(); }
    ReferenceCancellerProcessor* const m_canceller;
    EqualizerCurveEditor m_editor;
    Axis m_levelAxis;
    Axis m_transferAxis;
    Axis m_frequencyAxis;
    ui::ProcessorParameterSlider* m_reduction = nullptr;
    ui::ProcessorParameterSlider* m_ambience = nullptr;
    ui::ProcessorParameterSlider* m_reverbTime = nullptr;
    ui::ProcessorParameterSlider* m_timeAlign = nullptr;
    juce::ComboBox m_referenceChannel;
    juce::ToggleButton m_analysis;
    juce::ToggleButton m_emphasis;
    juce::ToggleButton m_difference;
    juce::TextButton m_reset;
    bool m_settingBands = false;
};
} // namespace velmor::audio
