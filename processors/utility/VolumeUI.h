#pragma once

#include "gui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class VolumeProcessor;

/** The volume processor's panel: a level slider and a polarity toggle under the header bar. */
class VolumeUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 148;

    explicit VolumeUI(VolumeProcessor* processor);
    ~VolumeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    ui::ProcessorParameterSlider& getLevelSlider() { return *m_level; }
    juce::ToggleButton& getInvertToggle() { return m_invert; }

private:
    ui::ProcessorParameterSlider* m_level = nullptr;
    juce::ToggleButton m_invert;
};
} // namespace velmor::audio
