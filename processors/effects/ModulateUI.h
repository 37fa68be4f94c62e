#pragma once

#include "gui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ProcessorParameterSlider;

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
    ProcessorParameterSlider& getDryLevelSlider() { return *m_dryLevel; }
    ProcessorParameterSlider& getEffectLevelSlider() { return *m_effectLevel; }
    ProcessorParameterSlider& getDepthSlider() { return *m_depth; }
    ProcessorParameterSlider& getFrequencySlider() { return *m_frequency; }
    ProcessorParameterSlider& getDelaySlider() { return *m_delay; }

private:
    juce::ComboBox m_effectType;
    juce::ComboBox m_shape;
    ProcessorParameterSlider* m_dryLevel = nullptr;
    ProcessorParameterSlider* m_effectLevel = nullptr;
    ProcessorParameterSlider* m_depth = nullptr;
    ProcessorParameterSlider* m_frequency = nullptr;
    ProcessorParameterSlider* m_delay = nullptr;
};
} // namespace velmor::audio
