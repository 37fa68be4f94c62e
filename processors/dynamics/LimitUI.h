#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/widgets/CompactLevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class ProcessorParameterSlider;

namespace velmor::audio
{
class LimitProcessor;

/** The limiter's panel: input and output faders, the pre-compressor and peak-suppression knobs,
    and above them a five-second history of the output level and of the applied gain beside two
    bar meters, on a level scale whose depth ("GainRange", property 0) the user picks. Holding
    Shift while moving the input fader mirrors it onto the output. */
class LimitUI : public ProcessorUI, public juce::Timer
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 424;
    enum PropertyIds
    {
        gainRangePropertyId = 0
    };
    enum CurveIds
    {
        levelHistoryCurveId = 0,
        gainHistoryCurveId = 1
    };

    explicit LimitUI(LimitProcessor* processor);
    ~LimitUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Taken on any thread; the meters get the format on the message thread. */
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void updateParameterControls() override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& list) override;
    void timerCallback() override;
    void updateGainRange();
    float getGainRange() const;

    CurveEditor& getCurveEditor() { return m_curveEditor; }
    CompactLevelMeter& getLevelMeter() { return m_levelMeter; }
    CompactLevelMeter& getChangeMeter() { return m_changeMeter; }
    juce::TextButton& getRangeButton() { return m_rangeButton; }
    juce::TextButton& getAutoReleaseButton() { return m_autoRelease; }
    juce::ComboBox& getOversamplingBox() { return m_oversampling; }
    Axis& getTimeAxis() { return m_timeAxis; }
    Axis& getLevelAxis() { return m_levelAxis; }
    ProcessorParameterSlider& getSlider(int parameterIndex) const;

protected:
    void onPropertyChanged(int id, const Variant& value) override;

private:
    void updateGrid();

    LimitProcessor& m_limiter;
    CurveEditor m_curveEditor;
    Axis m_timeAxis;
    Axis m_levelAxis;
    CompactLevelMeter m_levelMeter;
    CompactLevelMeter m_changeMeter;
    std::vector<ProcessorParameterSlider*> m_sliders;
    juce::TextButton m_autoRelease;
    juce::ComboBox m_oversampling;
    juce::TextButton m_rangeButton;
    juce::Label m_preCompressor;
    juce::Label m_peakSuppression;
};
} // namespace velmor::audio
