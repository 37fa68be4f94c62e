#pragma once

#include "processors/restoration/NoiseProfilePanel.h"

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class DuVirurLightProcessor;

/** The light de-noise panel: the spectrum view with emphasis bands, three knobs, a learn button
    that switches between learning and applying the profile, and the emphasis and residual
    switches. */
class DuVirurLightUI : public NoiseProfilePanel, public juce::Button::Listener
{
public:
    static constexpr int defaultWidth = 720;
    static constexpr int defaultHeight = 440;

    explicit DuVirurLightUI(DuVirurLightProcessor* processor);
    ~DuVirurLightUI() override;

    void resized() override;
    void updateParameterControls() override;
    void buttonClicked(juce::Button* button) override;

    ui::ProcessorParameterSlider& getReductionSlider() { return *m_reduction; }
    juce::TextButton& getLearnButton() { return m_learn; }
    juce::ToggleButton& getResidualToggle() { return m_residual; }
    juce::ToggleButton& getEmphasisToggle() { return m_emphasis; }

private:
    ui::ProcessorParameterSlider* m_reduction = nullptr;
    ui::ProcessorParameterSlider* m_softKnee = nullptr;
    ui::ProcessorParameterSlider* m_attenuation = nullptr;
    juce::TextButton m_learn;
    juce::ToggleButton m_residual;
    juce::ToggleButton m_emphasis;
};
} // namespace velmor::audio
