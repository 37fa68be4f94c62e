// Timer recording: a take that starts and stops by the clock or by the input level.

#include "engine/AudioIO.h"
#include "engine/AudioIOInternal.h"

#include <algorithm>
#include <cmath>

using velmor::audio::RecordingState;

using velmor::audio::AudioFormat;
using velmor::audio::Signal32;

namespace velmor::audio
{

// Turns the settings from seconds and decibels into frame counts and a linear level, then hands
// them to runTimer through m_timerGeneration. When canRecord refuses, nothing has been changed.
bool AudioIO::timerRecord()
{
    if (!canRecord())
        return false;
    const auto& settings = m_timerRecordSettings;
    const double rate = m_deviceRate > 0.0 ? m_deviceRate : m_inputFormat.getSampleRate();
    const auto frames = [rate](double seconds) { return std::llround(std::max(0.0, seconds) * rate); };
    TimerFrames timer;
    timer.startMode = settings.startMode;
    timer.stopMode = settings.stopMode;
    timer.delay = frames(settings.startDelay);
    timer.duration = std::max<int64_t>(1, frames(settings.stopDuration));
    // At least one frame: with a limit of 0 the silence test in runTimer would hold even on a loud
    // frame.
    timer.silence = std::max<int64_t>(1, frames(settings.silenceDuration));
    timer.preRoll = settings.startMode == TimerStartMode::OnInputLevel ? frames(settings.preRoll) : 0;
    // Decibels to amplitude, so that it compares with sample peaks: -20 gives 0.1.
    timer.level = std::pow(10.0f, settings.threshold / 20.0f);
    // Counted at the input format's rate, unlike timer.preRoll: 0.5 s with a 48000 Hz device and a
    // 44100 Hz input is 22050 here and 24000 there.
    const auto preRoll =
        timer.preRoll > 0 ? std::llround(settings.preRoll * m_inputFormat.getSampleRate()) : int64_t(0);
    // A longer pre-roll than arming prepared for starts its history here.
    if (preRoll > m_preRollCapacity.load())
        m_preRollCapacity.store(preRoll);
    m_preRollWanted.store(preRoll);
    m_timerFrames = timer;
    m_timerElapsedShown.store(0, std::memory_order_relaxed);
    // Raised only after m_timerFrames is written: the release pairs with the acquire in runTimer,
    // which copies the frames once it sees a new number.
    m_timerGeneration.fetch_add(1, std::memory_order_release);
    m_timerActive.store(true, std::memory_order_release);
    setRecordingState(settings.startMode == TimerStartMode::Immediately ? RecordingState::Recording
                                                                        : RecordingState::Armed);
    return true;
}

void AudioIO::runTimer(const float* const* inputs, int numInputs, int numSamples)
{
    const auto generation = m_timerGeneration.load(std::memory_order_acquire);
    if (generation != m_callbackTimerGeneration)
    {
        m_callbackTimerGeneration = generation;
        m_callbackTimer = m_timerFrames;
        m_timerElapsed = 0;
        m_timerRecorded = 0;
        m_timerSilent = 0;
    }
    auto state = m_recordingState.load();
    const auto& timer = m_callbackTimer;
    for (int i = 0; i < numSamples && state != RecordingState::Idle; ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < numInputs; ++c)
            if (inputs[c] != nullptr)
                peak = std::max(peak, std::abs(inputs[c][i]));
        if (state == RecordingState::Armed)
        {
            // Tested per frame, so a start need not wait for a block edge: a delay of 24000 in
            // blocks of 512 is met at index 448 of the 47th block.
            const bool start = (timer.startMode == TimerStartMode::AfterDelay && m_timerElapsed >= timer.delay) ||
                               (timer.startMode == TimerStartMode::OnInputLevel && peak > timer.level);
            auto expected = RecordingState::Armed;
            // Exchanged rather than stored, so that a state set elsewhere since the load is not
            // overwritten.
            if (start && m_recordingState.compare_exchange_strong(expected, RecordingState::Recording))
            {
                state = RecordingState::Recording;
                m_timerRecorded = 0;
                m_timerSilent = 0;
                if (m_recordingMarks.push({m_inputFramesSeen + i, true, timer.preRoll, true}))
                {
                    m_callbackRecording = true;
                    m_recordStartDeviceFrame.store(m_deviceFrames + i, std::memory_order_relaxed);
                }
            }
        }
        // Not an else: the frame that starts the take is also its first recorded one, so a
        // duration of 1 stops on that same frame.
        if (state == RecordingState::Recording)
        {
            ++m_timerRecorded;
            // One frame at or above the level restarts the run, so only unbroken silence ends the
            // take.
            m_timerSilent = peak >= timer.level ? 0 : m_timerSilent + 1;
            const bool stop = (timer.stopMode == TimerStopMode::AfterDuration && m_timerRecorded >= timer.duration) ||
                              (timer.stopMode == TimerStopMode::OnSilence && m_timerSilent >= timer.silence);
            auto expected = RecordingState::Recording;
            if (stop && m_recordingState.compare_exchange_strong(expected, RecordingState::Idle))
            {
                state = RecordingState::Idle;
                // The end mark lies one past the last frame: a start at 100 with duration 3 stops
                // at 102 and marks 103.
                if (m_recordingMarks.push({m_inputFramesSeen + i + 1, false, 0, true}))
                    m_callbackRecording = false;
            }
        }
        ++m_timerElapsed;
    }
    m_timerElapsedShown.store(m_timerElapsed, std::memory_order_relaxed);
}

} // namespace velmor::audio
