#pragma once

#include "gui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class NormalizeProcessor;

/** The normalize processor's panel: the measurement method, the target level and the two gates
    of the loudness method, and a line that says what the last analysis measured, or that none
    has run and the audio therefore passes at its own level. */
class NormalizeUI : public ProcessorUI, private juce::Timer
{
public:
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 244;

    explicit NormalizeUI(NormalizeProcessor* processor);
    ~NormalizeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** Brings the analysis line to the processor's last analysis. */
    void updateStatus();

    juce::ComboBox& getMethodBox() { return m_method; }
    ui::ProcessorParameterSlider& getTargetSlider() { return *m_target; }
    ui::ProcessorParameterSlider& getAbsoluteGateSlider() { return *m_absoluteThreshold; }
    ui::ProcessorParameterSlider& getRelativeGateSlider() { return *m_relativeThreshold; }
    juce::ToggleButton& getAbsoluteGateToggle() { return m_absoluteGate; }
    juce::ToggleButton& getRelativeGateToggle() { return m_relativeGate; }
    juce::Label& getStatus() { return m_status; }

private:
    void timerCallback() override { updateStatus(); }

    juce::ComboBox m_method;
    ui::ProcessorParameterSlider* m_target = nullptr;
    ui::ProcessorParameterSlider* m_absoluteThreshold = nullptr;
    ui::ProcessorParameterSlider* m_relativeThreshold = nullptr;
    juce::ToggleButton m_absoluteGate;
    juce::ToggleButton m_relativeGate;
    juce::Label m_status;
};
} // namespace velmor::audio
