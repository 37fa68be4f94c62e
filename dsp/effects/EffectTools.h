#pragma once

#include "dsp/processor/BaseAudioProcessor.h"

#include <cmath>
#include <vector>

namespace velmor::audio
{
/** Small pieces shared by the echo, chorus and modulation cores. */
namespace effects
{
/** Above this a delay line sized from seconds would grow without need. */
constexpr double maximumSampleRate = 768000.0;

/** Finite, positive and at most maximumSampleRate. */
inline bool isUsableSampleRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0 && rate <= maximumSampleRate;
}

/** 10^(dB/20) in single precision. */
inline float gainFromDecibels(float dB)
{
    return std::pow(10.0f, dB / 20.0f);
}

/** The many-input form of a single-input processor: the first input through the single-block form. */
inline void processFirstInput(BaseAudioProcessor& processor, const std::vector<Signal32>& inputs,
                              std::vector<Signal32>& outputs, bool bypass)
{
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    outputs.assign(1, processor.process(inputs[0], bypass));
}
} // namespace effects
} // namespace velmor::audio
