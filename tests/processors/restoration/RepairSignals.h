#pragma once

// Known signals for the repair panels' live displays: what each display must show of them is
// stated beside each.

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zelvane::test
{
inline velmor::audio::AudioFormat repairFormat(int channels)
{
    velmor::audio::AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(channels);
    return format;
}

/** Quiet noise with a single-sample click of the given height every rate-th of a second:
    the de-click meter shows rate clicks per second. */
inline velmor::audio::Signal32 clickTrain(int length, int offset, double clicksPerSecond, float height = 0.5f)
{
    velmor::audio::Signal32 block(1, length);
    std::mt19937 random(static_cast<unsigned>(offset) + 1u);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    const int period = static_cast<int>(48000.0 / clicksPerSecond);
    float* x = block.getWritePointer(0);
    for (int n = 0; n < length; ++n)
        x[n] = noise(random) + ((offset + n) % period == period / 2 ? height : 0.0f);
    return block;
}

/** A full-scale 440 Hz sine clipped at the level in dBFS: the de-clip histogram's edge lies at
    that level. */
inline velmor::audio::Signal32 clippedSine(int length, int offset, float clipDecibels)
{
    velmor::audio::Signal32 block(1, length);
    const float limit = std::pow(10.0f, clipDecibels / 20.0f);
    float* x = block.getWritePointer(0);
    for (int n = 0; n < length; ++n)
        x[n] = std::clamp(static_cast<float>(std::sin(2.0 * M_PI * 440.0 * (offset + n) / 48000.0)), -limit, limit);
    return block;
}

/** Hum at the fundamental with harmonics 1 to 5 falling 3 dB each, over quiet noise: the de-hum
    spectrum has its peaks at the harmonics. */
inline velmor::audio::Signal32 hum(int length, int offset, double fundamental = 50.0)
{
    velmor::audio::Signal32 block(1, length);
    std::mt19937 random(static_cast<unsigned>(offset) + 7u);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    float* x = block.getWritePointer(0);
    for (int n = 0; n < length; ++n)
    {
        double v = noise(random);
        for (int k = 1; k <= 5; ++k)
            v += 0.1 * std::pow(0.707, k - 1) * std::sin(2.0 * M_PI * fundamental * k * (offset + n) / 48000.0);
        x[n] = static_cast<float>(v);
    }
    return block;
}

/** Feeds seconds of a signal in blocks of 1024 samples. */
template <typename Make> void feed(velmor::audio::BaseAudioProcessor& p, double seconds, Make&& make)
{
    const int total = static_cast<int>(seconds * 48000.0);
    for (int offset = 0; offset < total; offset += 1024)
        p.process(make(std::min(1024, total - offset), offset), false);
}
} // namespace zelvane::test
