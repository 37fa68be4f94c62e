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
    /** A level plane with its level and gain-change meters and its range button. */
    struct LevelDisplay
    {
        CurveEditor& plane;
        ui::CompactLevelMeter& level;
        ui::CompactLevelMeter& change;
        juce::TextButton& rangeButton;
        MeterFeeds feeds;
    };

    ~LevelHistoryPanel() override;

    /** Taken on any thread; the meters get the format on the message thread. */
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& list) override;
    void timerCallback() override;
    float getGainRange() const;
    /** Applies "GainRange" to the range buttons and the meters, then to the panel's own displays. */
    void updateGainRange();
    /** Every level display, the panel's own first when it has one. */
    const std::vector<LevelDisplay>& getLevelDisplays() const { return m_displays; }

    CurveEditor& getCurveEditor() { return m_curveEditor; }
    ui::CompactLevelMeter& getLevelMeter() { return m_levelMeter; }
    ui::CompactLevelMeter& getChangeMeter() { return m_changeMeter; }
    juce::TextButton& getRangeButton() { return m_rangeButton; }

protected:
    /** defaultRange: the depth a new panel shows; deepestRange: the deepest the menu offers. */
    LevelHistoryPanel(BaseAudioProcessor* processor, MeterFeeds feeds, float defaultRange, int deepestRange);
    /** A panel whose level displays are all its parts' (addLevelDisplay): the base's own plane,
        meters and button stay unused. */
    LevelHistoryPanel(BaseAudioProcessor* processor, float defaultRange, int deepestRange);
    /** Another level display (a part of the panel, such as a band's), named, set up and fed as
        the panel's own; before startLevelHistory. A panel whose displays go before the base
        calls stopLevelHistory first. */
    void addLevelDisplay(LevelDisplay display);
    /** Stops the timer and takes every meter off its feed; the base's destructor does it too. */
    void stopLevelHistory();
    /** Connects the meters and starts the history: the last step of a panel's constructor, once
        its own displays exist (it places the plane, the meters and the range button itself). */
    void startLevelHistory();
    void onPropertyChanged(int id, const Variant& value) override;
    /** The panel's own displays follow a new depth. */
    virtual void gainRangeChanged(float range) = 0;

    CurveEditor m_curveEditor;
    ui::CompactLevelMeter m_levelMeter;
    ui::CompactLevelMeter m_changeMeter;
    juce::TextButton m_rangeButton;

private:
    std::vector<LevelDisplay> m_displays;
    float m_defaultRange;
    int m_deepestRange;
};

/** The static curve of a compressor or expander on a level plane whose depth is the panel's
    "GainRange", with its three handles: the threshold on the bottom and on the left edge, the
    ratio on the right edge (a compressor) or on the top edge (an expander). A press with its
    drag is one undo step and one gesture, taken at the first change; a press that moves
    nothing is no step. The owner forwards the plane's handle callbacks. */
class TransferCurveControl
{
public:
    enum HandleIds
    {
        bottomThresholdHandle = 0,
        leftThresholdHandle = 1,
        ratioHandle = 2
    };
    static constexpr int transferCurveId = 2;
    struct Indices
    {
        int threshold;
        int ratio;
        int knee;
    };

    TransferCurveControl(LevelHistoryPanel& panel, CurveEditor& plane, Indices indices, float handleSize);
    /** Gestures a drag left open end here. */
    ~TransferCurveControl();

    /** A level in dB as a plane coordinate, and back. */
    float levelToUnit(float level) const;
    float unitToLevel(float unit) const;
    /** The curve from threshold, ratio and knee, one point per pixel, as transferCurveId. */
    void updateMappingCurve();
    /** The three handles from threshold and ratio. */
    void updateHandles();

    void dragStarted(int id);
    /** Writes what the handle's new place means; false for a handle that is not one of its own. */
    bool positionChanged(int id, CurveEditor::Handle& handle);
    void dragEnded();

private:
    LevelHistoryPanel& m_panel;
    BaseAudioProcessor& m_processor;
    CurveEditor& m_plane;
    Indices m_indices;
    float m_handleSize;
    std::vector<int> m_gestures;
    bool m_gestureOpen = false;
};
} // namespace velmor::audio
