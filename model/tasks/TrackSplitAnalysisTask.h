#pragma once

#include "dsp/blocks/IirFilter32.h"
#include "model/tasks/BaseAnalysisTask.h"

#include <utility>
#include <vector>

namespace velmor::editing
{
/** Splits a recording into tracks at its pauses: follows the level of a band-limited (150 Hz to
    3 kHz) mono sum, and at the end adds one anchor per track to the clip as one undo step.

    A pause is where the level stays below the threshold over a short window: a stretch counts as
    loud only when one in twenty of the samples of the last 50 ms rises above the threshold, so the
    clicks and crackle in the pauses of a record do not end them. A split lies where the music starts
    again after a pause longer than the minimum pause, when the audio since the previous split,
    without that pause, lasted longer than the minimum track.

    Running it again replaces the splits an earlier run placed; no split is added closer than the
    minimum track to one that is kept (the import's file marker, the user's own). */
class TrackSplitAnalysisTask : public BaseAnalysisTask
{
public:
    enum Properties : int
    {
        minimumPauseDuration = 0, // seconds
        minimumTrackDuration = 1, // seconds
        silenceThreshold = 2      // dB full scale
    };

    /** Over the whole clip; the creator sets the three properties before the task runs. */
    TrackSplitAnalysisTask(std::shared_ptr<audio::AudioClip> clip, BaseTask::Listener* listener);

    /** Throws std::runtime_error with a message for the user when a setting is missing, not a
        number, or out of range (durations 0 to 3600 s, threshold -200 to 0 dB). */
    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override;

    const std::vector<std::pair<int64_t, int64_t>>& getTracks() const { return m_tracks; }

    bool m_createRegions = false;

    /** The window over which the level is judged, and the share of its samples that must rise
        above the threshold for it to count as loud. */
    static constexpr double windowSeconds = 0.05;
    static constexpr double loudShare = 0.05;
    /** The longest quiet gap inside the music's first peaks. */
    static constexpr double onsetGapSeconds = 0.01;

private:
    int64_t m_minimumPause = 0;
    int64_t m_minimumTrack = 0;
    float m_threshold = 0.0f;
    audio::IirFilter32 m_highPass;
    audio::IirFilter32 m_lowPass;
    /** Where the music began in the window that just turned loud. */
    int64_t findOnset() const;

    /** Whether each of the last window's samples rose above the threshold, as a ring. */
    std::vector<uint8_t> m_above;
    size_t m_ringIndex = 0;
    int m_aboveCount = 0;
    int m_loudCount = 1;
    int64_t m_onsetGap = 1;
    bool m_inPause = true;
    int64_t m_pauseStart = 0;
    int64_t m_lastAbove = -1;
    int64_t m_lastSplit = 0;
    int64_t m_position = 0;
    std::vector<std::pair<int64_t, int64_t>> m_tracks;
    audio::Signal32 m_mono;
};
} // namespace velmor::editing
