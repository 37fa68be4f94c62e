#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class PhonoFilterProcessor;

/** The phono filter's panel: the curve's direction and the output level above a graph of the
    resulting frequency response, and the three time constants below it. */
class PhonoFilterUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 440;
    static constexpr float lowestFrequency = 20.0f;
    static constexpr float highestFrequency = 20000.0f;
    static constexpr float lowestGain = -24.0f;
    static constexpr float highestGain = 24.0f;
    static constexpr juce::uint32 curveColour = palette::highlight;

    explicit PhonoFilterUI(PhonoFilterProcessor* processor);
    ~PhonoFilterUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** Recomputes the response over the editor's width and shows it; the output level is not in it. */
    void updateCurve();

    juce::ComboBox& getFilterModeBox() { return m_filterMode; }
    ui::ProcessorParameterSlider& getOutputLevelSlider() { return *m_outputLevel; }
    ui::ProcessorParameterSlider& getTimeConstantSlider(int k) { return *m_timeConstants[static_cast<size_t>(k)]; }
    CurveEditor& getCurveEditor() { return m_curveEditor; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }
    Axis& getGainAxis() { return m_gainAxis; }

private:
    juce::ComboBox m_filterMode;
    ui::ProcessorParameterSlider* m_outputLevel = nullptr;
    std::array<ui::ProcessorParameterSlider*, 3> m_timeConstants{};
    juce::Label m_responseCaption;
    CurveEditor m_curveEditor;
    Axis m_frequencyAxis;
    Axis m_gainAxis;
    juce::GroupComponent m_timeConstantGroup;
};
} // namespace velmor::audio
