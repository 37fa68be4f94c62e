#pragma once

#include "gui/panels/ProcessorUI.h"
#include "processors/pitch/IntervalChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class HarmonizeProcessor;

/** The harmonize panel: the four voices in a two-by-two grid of tinted sections, each with its
    switch, interval chooser and knobs for fine tuning, level and pan, and a bottom row with the
    timbre option and its smoothing width. */
class HarmonizeUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 688;
    static constexpr int defaultHeight = 560;
    static constexpr int numVoices = 4;

    struct Voice
    {
        std::unique_ptr<juce::ToggleButton> enable;
        std::unique_ptr<IntervalChooser> interval;
        ui::ProcessorParameterSlider* fineTune = nullptr;
        ui::ProcessorParameterSlider* volume = nullptr;
        ui::ProcessorParameterSlider* pan = nullptr;
    };

    explicit HarmonizeUI(HarmonizeProcessor* processor);
    ~HarmonizeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    Voice& getVoice(int v) { return m_voices[static_cast<size_t>(v)]; }
    juce::ToggleButton& getMaintainTimbreToggle() { return m_maintainTimbre; }
    ui::ProcessorParameterSlider& getSmoothingSlider() { return *m_smoothing; }
    /** The section of voice v (0 to 3). */
    static juce::Rectangle<int> getSection(int v);

private:
    std::array<Voice, numVoices> m_voices;
    juce::ToggleButton m_maintainTimbre;
    ui::ProcessorParameterSlider* m_smoothing = nullptr;
};
} // namespace velmor::audio
