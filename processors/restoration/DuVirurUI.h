/*
 * Declares a de-noise panel that joins three roles: the shared profile panel, listener to the two
 * option groups and listener to the learn and on buttons. Both listener methods write the same
 * mode parameter, and updateParameterControls brings the controls back in line with it. The
 * controls are reachable through getters that return references into the panel, so they are valid
 * no longer than the panel itself.
 */
#pragma once

#include "gui/widgets/IconButton.h"
#include "gui/widgets/OptionGroupComponent.h"
#include "processors/restoration/NoiseProfilePanel.h"

namespace velmor::ui
{
// A declaration is enough here, since the header uses the class through pointers and references
// alone.
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class DuVirurProcessor;

/** The de-noise panel: the spectrum view with noise thresholds and emphasis bands, four knobs,
    the profile modes (learn, on, dynamic) against adaptive estimation, and the M/S, emphasis and
    solo switches. Every click is one settings undo step. */
class DuVirurUI : public NoiseProfilePanel, public ui::OptionGroupComponent::Listener, public juce::Button::Listener
{
public:
    // The layout in resized() works from the actual size; these values are the size set at
    // construction.
    static constexpr int defaultWidth = 736;
    static constexpr int defaultHeight = 480;

    explicit DuVirurUI(DuVirurProcessor* processor);
    ~DuVirurUI() override;

    void resized() override;
    void updateParameterControls() override;
    // Called for a click on a group; the state argument is not used.
    void toggleStateChanged(ui::OptionGroupComponent* group, bool state) override;
    void buttonClicked(juce::Button* button) override;

    ui::ProcessorParameterSlider& getReductionSlider() { return *m_reduction; }
    ui::ProcessorParameterSlider& getAdaptationSlider() { return *m_adaptation; }
    ui::IconButton& getLearnButton() { return m_learn; }
    ui::IconButton& getOnButton() { return m_on; }
    ui::IconButton& getDynamicButton() { return m_dynamic; }
    ui::IconButton& getMidSideButton() { return m_midSide; }
    ui::IconButton& getEmphasisButton() { return m_emphasis; }
    ui::IconButton& getSoloButton() { return m_solo; }
    ui::OptionGroupComponent& getProfileGroup() { return m_profileGroup; }
    ui::OptionGroupComponent& getAdaptiveGroup() { return m_adaptiveGroup; }
    juce::ComboBox& getNoiseTypeBox() { return m_noiseType; }

private:
    // Set by the constructor from the references addParameterSlider returns. The getters
    // dereference them without a check.
    ui::ProcessorParameterSlider* m_reduction = nullptr;
    ui::ProcessorParameterSlider* m_softKnee = nullptr;
    ui::ProcessorParameterSlider* m_attenuation = nullptr;
    ui::ProcessorParameterSlider* m_reaction = nullptr;
    ui::ProcessorParameterSlider* m_adaptation = nullptr;
    ui::OptionGroupComponent m_profileGroup;
    ui::OptionGroupComponent m_adaptiveGroup;
    // Learn, on and dynamic share one parameter, so their states have to be derived together.
    ui::IconButton m_learn;
    ui::IconButton m_on;
    ui::IconButton m_dynamic;
    ui::IconButton m_midSide;
    ui::IconButton m_emphasis;
    ui::IconButton m_solo;
    juce::ComboBox m_noiseType;
};
} // namespace velmor::audio
