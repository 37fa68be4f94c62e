/*
 * Builds half-cosine fades between two levels, as a new multi-channel signal or into a caller's
 * buffer, by offsetting a cosine by the midpoint of the two levels.
 */
#include "dsp/blocks/SignalGenerator.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
template <> Signal<float> SignalGenerator<float>::generateSinusRamp(int channels, int n, float start, float end)
{
    const float halfSpan = (end - start) * 0.5f;
    if (channels < 1 || n < 2)
        return Signal<float>(std::max(channels, 0), std::max(n, 0), start);

    Signal<float> cosine(channels, n);
    // At 0.5 / n cycles per sample the cosine covers half a turn in n samples; the phase of pi
    // starts it at its negative peak.
    vo::generateSinusoidal(std::abs(halfSpan), static_cast<float>(0.5 / n), 3.14159265f, cosine.getWritePointer(0), n);
    for (int c = 1; c < channels; ++c)
        vo::copy(cosine.getReadPointer(0), cosine.getWritePointer(c), n);

    const Signal<float> level(channels, n, halfSpan + start);
    return halfSpan > 0.0f ? level + cosine : level - cosine;
}

template <> void SignalGenerator<float>::fillSinusRamp(float* ramp, int n, float start, float end)
{
    if (n < 2)
    {
        std::fill(ramp, ramp + std::max(n, 0), start);
        return;
    }
    const float halfSpan = (end - start) * 0.5f;
    vo::generateSinusoidal(std::abs(halfSpan), static_cast<float>(0.5 / n), 3.14159265f, ramp, n);
    const float level = halfSpan + start;
    // The cosine has the absolute half span, so a falling ramp subtracts it: from 1 to 0 the first
    // sample is 0.5 - (-0.5) = 1.
    if (halfSpan > 0.0f)
        for (int k = 0; k < n; ++k)
            ramp[k] = level + ramp[k];
    else
        for (int k = 0; k < n; ++k)
            ramp[k] = level - ramp[k];
}

template class SignalGenerator<float>;
} // namespace velmor::audio
