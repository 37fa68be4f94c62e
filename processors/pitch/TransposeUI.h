#pragma once

#include "gui/panels/ProcessorUI.h"
#include "processors/pitch/IntervalChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class TransposeProcessor;

/** The transpose processor's panel: the interval and its direction, the fine tuning, the two
    options that keep duration and timbre, and the timbre smoothing, enabled only while the
    timbre is kept. */
class TransposeUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 212;

    explicit TransposeUI(TransposeProcessor* processor);
    ~TransposeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    IntervalChooser& getIntervalChooser() { return m_interval; }
    ui::ProcessorParameterSlider& getFineTuneSlider() { return *m_fineTune; }
    ui::ProcessorParameterSlider& getSmoothingSlider() { return *m_smoothing; }
    juce::ToggleButton& getMaintainDurationToggle() { return m_maintainDuration; }
    juce::ToggleButton& getMaintainTimbreToggle() { return m_maintainTimbre; }

private:
    IntervalChooser m_interval;
    ui::ProcessorParameterSlider* m_fineTune = nullptr;
    ui::ProcessorParameterSlider* m_smoothing = nullptr;
    juce::ToggleButton m_maintainDuration;
    juce::ToggleButton m_maintainTimbre;
};
} // namespace velmor::audio
