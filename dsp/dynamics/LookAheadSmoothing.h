#pragma once

#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/signal/Signal32.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace velmor::audio
{
/** One sample of the automatic release: the 200 ms average and the peak envelope follow the
    level x, and while the envelope stands r times above the average the release weight becomes
    min(r^power * (1 - release), 1), so material well above its average releases faster. */
inline void followAutomaticRelease(float x, float attack, float release, float average, int power, float& envelope,
                                   float& mean, float& releaseWeight)
{
    mean = mean * average + x * (1.0f - average);
    const float r = envelope / mean;
    if (r > 1.0f)
        releaseWeight = std::min((power == 2 ? r * r : r) * (1.0f - release), 1.0f);
    envelope =
        x > envelope ? envelope * attack + x * (1.0f - attack) : envelope * (1.0f - releaseWeight) + x * releaseWeight;
}

/** Hands each writer the block decimated by factor (every factor-th sample from the first). */
void writeDecimated(const std::vector<BaseAudioWriter*>& writers, const Signal32& block, int factor);

/** The nearest integer, halves to the even one. */
int roundHalfEven(double x);

/** a = 10^(-1 / (seconds * rate)): a one-pole smoother with it covers 90 % of a step in the time. */
float onePoleCoefficient(double seconds, double rate);
} // namespace velmor::audio
