#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "processors/restoration/RepairPanel.h"

#include <chrono>
#include <functional>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class ViZivodProcessor;

/** The de-click panel: faders for the crackle, click and thump sensitivities with their
    switches, knobs for click expansion, time skew and thump cut-off, and a scrolling meter of
    the clicks and crackles per second over the last ten seconds. */
class ViZivodUI : public RepairPanel
{
public:
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 376;
    static constexpr int refreshMilliseconds = 100;
    static constexpr int historyLength = 100;
    /** Events per second at the top of the meter. */
    static constexpr float meterScale = 300.0f;
    static constexpr juce::uint32 clickColour = 0xffff0000;
    static constexpr juce::uint32 crackleColour = 0xff00ff00;

    explicit ViZivodUI(ViZivodProcessor* processor);
    ~ViZivodUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** One meter step: the rates since the previous one, scrolled in from the right. */
    void refreshDisplay() override;

    /** The time a meter step takes as now; tests step it by hand. */
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

    /** Oldest first, each a rate over meterScale, at most 1. */
    const juce::Array<float>& getClickHistory() const { return m_clicks; }
    const juce::Array<float>& getCrackleHistory() const { return m_crackles; }
    float getLastClickRate() const { return m_lastClickRate; }
    float getLastCrackleRate() const { return m_lastCrackleRate; }
    CurveEditor& getMeter() { return m_meter; }
    ui::ProcessorParameterSlider& getClickSensitivity() { return *m_clickSensitivity; }
    ui::ProcessorParameterSlider& getClickExpand() { return *m_clickExpand; }
    juce::ToggleButton& getDecrackleSwitch() { return m_decrackle; }
    ui::IconButton& getMidSideButton() { return m_midSide; }
    ui::IconButton& getSoloButton() { return m_solo; }

private:
    ViZivodProcessor* const m_vizivod;
    ui::ProcessorParameterSlider* m_crackleSensitivity = nullptr;
    ui::ProcessorParameterSlider* m_clickSensitivity = nullptr;
    ui::ProcessorParameterSlider* m_thumpSensitivity = nullptr;
    ui::ProcessorParameterSlider* m_clickExpand = nullptr;
    ui::ProcessorParameterSlider* m_clickSkew = nullptr;
    ui::ProcessorParameterSlider* m_thumpCutOff = nullptr;
    juce::ToggleButton m_decrackle;
    juce::ToggleButton m_declick;
    juce::ToggleButton m_dethump;
    ui::IconButton m_midSide;
    ui::IconButton m_solo;
    CurveEditor m_meter;
    Axis m_verticalAxis;
    Axis m_horizontalAxis;
    juce::Label m_clickLegend;
    juce::Label m_crackleLegend;
    juce::Array<float> m_clicks;
    juce::Array<float> m_crackles;
    float m_lastClickRate = 0.0f;
    float m_lastCrackleRate = 0.0f;
};
} // namespace velmor::audio
