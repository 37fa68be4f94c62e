#pragma once

#include "gui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ProcessorParameterSlider;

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
    ProcessorParameterSlider& getDurationSlider() { return *m_duration; }
    ProcessorParameterSlider& getAmplitudeSlider() { return *m_amplitude; }
    ProcessorParameterSlider& getStartFrequencySlider() { return *m_startFrequency; }
    ProcessorParameterSlider& getEndFrequencySlider() { return *m_endFrequency; }

private:
    juce::ComboBox m_type;
    ProcessorParameterSlider* m_duration = nullptr;
    ProcessorParameterSlider* m_amplitude = nullptr;
    ProcessorParameterSlider* m_startFrequency = nullptr;
    ProcessorParameterSlider* m_endFrequency = nullptr;
};
} // namespace velmor::audio
