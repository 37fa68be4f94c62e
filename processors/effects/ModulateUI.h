#pragma once

#include "gui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class ModulateProcessor;

/** The flanger and phaser's panel: dry and effect levels, the effect type and the shape of the
    sweep, and knobs for its depth, its rate and the delay. */
class ModulateUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 600;
    static constexpr int defaultHeight = 272;

    explicit ModulateUI(ModulateProcessor* processor);
    ~ModulateUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    juce::ComboBox& getEffectTypeBox() { return m_effectType; }
    juce::ComboBox& getShapeBox() { return m_shape; }
    ui::ProcessorParameterSlider& getDryLevelSlider() { return *m_dryLevel; }
    ui::ProcessorParameterSlider& getEffectLevelSlider() { return *m_effectLevel; }
    ui::ProcessorParameterSlider& getDepthSlider() { return *m_depth; }
    ui::ProcessorParameterSlider& getFrequencySlider() { return *m_frequency; }
    ui::ProcessorParameterSlider& getDelaySlider() { return *m_delay; }

private:
    juce::ComboBox m_effectType;
    juce::ComboBox m_shape;
    ui::ProcessorParameterSlider* m_dryLevel = nullptr;
    ui::ProcessorParameterSlider* m_effectLevel = nullptr;
    ui::ProcessorParameterSlider* m_depth = nullptr;
    ui::ProcessorParameterSlider* m_frequency = nullptr;
    ui::ProcessorParameterSlider* m_delay = nullptr;
};
} // namespace velmor::audio
