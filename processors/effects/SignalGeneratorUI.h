#pragma once

#include "gui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class SignalGeneratorProcessor;

/** The signal generator's panel: the signal type, and sliders for the duration, the amplitude
    and the start and end frequencies; a frequency slider is enabled only for the types that use
    it (both for the sweeps, the start one for the sine). */
class SignalGeneratorUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 256;

    explicit SignalGeneratorUI(SignalGeneratorProcessor* processor);
    ~SignalGeneratorUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    juce::ComboBox& getTypeBox() { return m_type; }
    ui::ProcessorParameterSlider& getDurationSlider() { return *m_duration; }
    ui::ProcessorParameterSlider& getAmplitudeSlider() { return *m_amplitude; }
    ui::ProcessorParameterSlider& getStartFrequencySlider() { return *m_startFrequency; }
    ui::ProcessorParameterSlider& getEndFrequencySlider() { return *m_endFrequency; }

private:
    juce::ComboBox m_type;
    ui::ProcessorParameterSlider* m_duration = nullptr;
    ui::ProcessorParameterSlider* m_amplitude = nullptr;
    ui::ProcessorParameterSlider* m_startFrequency = nullptr;
    ui::ProcessorParameterSlider* m_endFrequency = nullptr;
};
} // namespace velmor::audio
