#pragma once

#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/widgets/CompactLevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>
#include <vector>

namespace velmor::audio
{
class BaseAudioWriter;

/** The base of the dynamics panels: a level plane with a five-second history of the processed
    level and of the gain, two bar meters beside it, and "GainRange" (property 0), the depth in dB
    of every level display, picked with the range button. The meters are fed by the processor's
    output and gain writers while the panel is open. */
class LevelHistoryPanel : public ProcessorUI, public juce::Timer
{
public:
    static constexpr float historySeconds = 5.0f;
    enum PropertyIds
    {
        gainRangePropertyId = 0
    };
    enum CurveIds
    {
        levelHistoryCurveId = 0,
        gainHistoryCurveId = 1
    };
    /** Where the processor hands its levels to the meters. */
    struct MeterFeeds
    {
        std::recursive_mutex& lock;
        std::vector<BaseAudioWriter*>& outputs;
        std::vector<BaseAudioWriter*>& gains;
    };

    ~LevelHistoryPanel() override;

    /** Taken on any thread; the meters get the format on the message thread. */
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& list) override;
    void timerCallback() override;
    float getGainRange() const;
    /** Applies "GainRange" to the range button and the meters, then to the panel's own displays. */
    void updateGainRange();

    CurveEditor& getCurveEditor() { return m_curveEditor; }
    CompactLevelMeter& getLevelMeter() { return m_levelMeter; }
    CompactLevelMeter& getChangeMeter() { return m_changeMeter; }
    juce::TextButton& getRangeButton() { return m_rangeButton; }

protected:
    /** defaultRange: the depth a new panel shows; deepestRange: the deepest the menu offers. */
    LevelHistoryPanel(BaseAudioProcessor* processor, MeterFeeds feeds, float defaultRange, int deepestRange);
    /** Connects the meters and starts the history: the last step of a panel's constructor, once
        its own displays exist (it places the plane, the meters and the range button itself). */
    void startLevelHistory();
    void onPropertyChanged(int id, const Variant& value) override;
    /** The panel's own displays follow a new depth. */
    virtual void gainRangeChanged(float range) = 0;

    CurveEditor m_curveEditor;
    CompactLevelMeter m_levelMeter;
    CompactLevelMeter m_changeMeter;
    juce::TextButton m_rangeButton;

private:
    MeterFeeds m_feeds;
    float m_defaultRange;
};
} // namespace velmor::audio
