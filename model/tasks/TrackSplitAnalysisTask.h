#pragma once

#include "dsp/blocks/IirFilter32.h"
#include "model/tasks/BaseAnalysisTask.h"

#include <utility>
#include <vector>

namespace velmor::editing
{
/** Splits a recording into tracks at its pauses: follows the level of a band-limited (150 Hz to
    3 kHz) mono sum, and at the end adds one anchor per track to the clip as one undo step.

    A split lies at the first loud sample after a pause longer than the minimum pause, when the
    audio since the previous split, without that pause, lasted longer than the minimum track. */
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

private:
    int64_t m_minimumPause = 0;
    int64_t m_minimumTrack = 0;
    float m_threshold = 0.0f;
    audio::IirFilter32 m_highPass;
    audio::IirFilter32 m_lowPass;
    bool m_firstBlock = true;
    bool m_inPause = false;
    int64_t m_runLength = 0;
    int64_t m_sinceSplit = 0;
    int64_t m_position = 0;
    std::vector<std::pair<int64_t, int64_t>> m_tracks;
    audio::Signal32 m_mono;
};
} // namespace velmor::editing
