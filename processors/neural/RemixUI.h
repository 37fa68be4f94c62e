#pragma once

#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorUI.h"
#include "neural/separation/SourceSeparation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class RemixProcessor;

/** The remix processor's panel: a mixer with one strip per stem (name, gain fader, on/off
    switch, sensitivity knob). Its about box credits the separation models' makers. Without the
    models the panel says that they are not installed and where the files belong. */
class RemixUI : public ProcessorUI, public ui::ProcessorHeaderComponent::Listener
{
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 480;
    static constexpr int stripWidth = 120;
    static constexpr int stems = SourceSeparation::stemCount;

    explicit RemixUI(RemixProcessor* processor);
    ~RemixUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void showCustomAboutWindow(bool& handled) override;

    /** Places the five strips below the header. */
    void layoutMixer();
    /** Opens the about box; the window it returns owns it and closes on OK. */
    juce::DialogWindow* showAbout();

    juce::Label& getNameLabel(int stem) { return *m_names[static_cast<size_t>(stem)]; }
    ui::ProcessorParameterSlider& getGainFader(int stem) { return *m_gains[static_cast<size_t>(stem)]; }
    juce::ToggleButton& getSwitch(int stem) { return *m_switches[static_cast<size_t>(stem)]; }
    ui::ProcessorParameterSlider& getSensitivityKnob(int stem) { return *m_sensitivities[static_cast<size_t>(stem)]; }
    /** "Model not installed" and where the files go; hidden while the models run. */
    juce::Label& getModelNotice() { return m_modelNotice; }

private:
    RemixProcessor* const m_remix;
    std::array<std::unique_ptr<juce::Label>, stems> m_names;
    std::array<ui::ProcessorParameterSlider*, stems> m_gains{};
    std::array<std::unique_ptr<juce::ToggleButton>, stems> m_switches;
    std::array<ui::ProcessorParameterSlider*, stems> m_sensitivities{};
    juce::Label m_modelNotice;
};
} // namespace velmor::audio
