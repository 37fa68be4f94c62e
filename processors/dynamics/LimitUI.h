#pragma once

#include "gui/graphs/Axis.h"
#include "processors/dynamics/LevelHistoryPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class LimitProcessor;

/** The limiter's panel: input and output faders, the pre-compressor and peak-suppression knobs,
    and above them a five-second history of the output level and of the applied gain beside two
    bar meters, on a level scale whose depth ("GainRange", property 0) the user picks. Holding
    Shift while moving the input fader mirrors it onto the output. */
class LimitUI : public LevelHistoryPanel
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 424;
    explicit LimitUI(LimitProcessor* processor);
    ~LimitUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    juce::TextButton& getAutoReleaseButton() { return m_autoRelease; }
    juce::ComboBox& getOversamplingBox() { return m_oversampling; }
    Axis& getTimeAxis() { return m_timeAxis; }
    Axis& getLevelAxis() { return m_levelAxis; }
    ui::ProcessorParameterSlider& getSlider(int parameterIndex) const;

protected:
    void gainRangeChanged(float range) override;

private:
    void updateGrid();

    [[maybe_unused]] LimitProcessor& m_limiter;
    Axis m_timeAxis;
    Axis m_levelAxis;
    std::vector<ui::ProcessorParameterSlider*> m_sliders;
    juce::TextButton m_autoRelease;
    juce::ComboBox m_oversampling;
    juce::Label m_preCompressor;
    juce::Label m_peakSuppression;
};
} // namespace velmor::audio
