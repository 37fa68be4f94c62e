#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class DitherProcessor;

/** The dither processor's panel: target resolution, noise shaping on or off, dither level,
    filter length and maximum shaping level, and the gain of the noise-shaping filter over a
    logarithmic frequency axis from 20 Hz to half the sample rate. */
class DitherUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 424;
    /** The display's gain range in dB. */
    static constexpr float lowestGain = -20.0f;
    static constexpr float highestGain = 20.0f;
    static constexpr juce::uint32 curveColour = palette::highlight;

    explicit DitherUI(DitherProcessor* processor);
    ~DitherUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** Draws the noise-shaping filter's gain across the editor's width. */
    void updateNoiseShapingCurve();

    /** Grid positions (0 to 1) of 20, 30, ... 100, 200, ... Hz below the top frequency on a
        logarithmic axis from 20 Hz; none when the top is not above 20 Hz. */
    static std::vector<float> frequencyGrid(double top);

    juce::ComboBox& getResolutionBox() { return m_resolution; }
    juce::ToggleButton& getNoiseShapingToggle() { return m_noiseShaping; }
    ui::ProcessorParameterSlider& getDitherLevelSlider() { return *m_ditherLevel; }
    ui::ProcessorParameterSlider& getFilterLengthSlider() { return *m_filterLength; }
    ui::ProcessorParameterSlider& getMaximumLevelSlider() { return *m_maximumLevel; }
    CurveEditor& getCurveEditor() { return m_curveEditor; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }

private:
    double topFrequency() const;

    DitherProcessor* const m_dither;
    juce::ComboBox m_resolution;
    juce::ToggleButton m_noiseShaping;
    ui::ProcessorParameterSlider* m_ditherLevel = nullptr;
    ui::ProcessorParameterSlider* m_filterLength = nullptr;
    ui::ProcessorParameterSlider* m_maximumLevel = nullptr;
    CurveEditor m_curveEditor;
    Axis m_frequencyAxis;
    Axis m_levelAxis;
};
} // namespace velmor::audio
