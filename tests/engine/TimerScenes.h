#pragma once

#include "engine/AudioIO.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace zelvane::test
{
constexpr int64_t framesPerSecond = 48000;

/** Frames from to to (exclusive) of channel c of a signal. */
inline std::vector<float> samplesOf(const std::function<float(int64_t, int)>& signal, int64_t from, int64_t to, int c)
{
    std::vector<float> result;
    for (int64_t f = from; f < to; ++f)
        result.push_back(signal(f, c));
    return result;
}

/** Input below -30 dBFS except in loud stretches; distinct in every frame, any frame number
    (before the scene too) is quiet input. */
struct LevelScene
{
    int64_t trigger = 5 * framesPerSecond + 123;
    int64_t dipStart = trigger + framesPerSecond;
    int64_t dipEnd = trigger + 2 * framesPerSecond; // one quiet second inside the take
    int64_t lastLoud = trigger + 3 * framesPerSecond + 77;

    float operator()(int64_t f, int c) const
    {
        const bool loud = f >= trigger && f <= lastLoud && !(f >= dipStart && f < dipEnd);
        const auto wobble = static_cast<float>(((f % 4096) + 4096) % 4096);
        const float v = loud ? 0.25f + wobble * 1e-5f : 0.001f + wobble * 1e-6f;
        return c == 0 ? v : -v;
    }
    /** The take of a level start with preRoll frames before it and a stop after silence frames. */
    int64_t takeStart(int64_t preRoll) const { return trigger - preRoll; }
    int64_t takeEnd(int64_t silence) const { return lastLoud + 1 + silence; }
};
/** Starts on an input level of -30 dBFS with two seconds of pre-roll, stops after three seconds
    of silence. */
inline velmor::audio::AudioIO::TimerRecordSettings levelTimer()
{
    velmor::audio::AudioIO::TimerRecordSettings settings;
    settings.startMode = velmor::audio::AudioIO::TimerStartMode::OnInputLevel;
    settings.threshold = -30.0f;
    settings.preRoll = 2.0;
    settings.stopMode = velmor::audio::AudioIO::TimerStopMode::OnSilence;
    settings.silenceDuration = 3.0;
    return settings;
}
constexpr int64_t levelTimerPreRoll = 2 * framesPerSecond;
constexpr int64_t levelTimerSilence = 3 * framesPerSecond;
} // namespace zelvane::test
