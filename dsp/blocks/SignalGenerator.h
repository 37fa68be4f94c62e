#pragma once

#include "dsp/signal/Signal.h"

namespace velmor::audio
{
/** Synthetic shapes; available for float. */
template <typename T> class SignalGenerator
{
public:
    /** A raised-cosine ramp, start + (end - start) (1 - cos(pi k / n)) / 2 for k = 0..n-1, in
        every channel: it starts at start and stops one step short of end, so two ramps with
        swapped ends add up to start + end everywhere. Below 2 samples it holds start. */
    static Signal<T> generateSinusRamp(int channels, int n, T start, T end);
    /** One channel of the same ramp into ramp[0..n-1], allocating nothing. */
    static void fillSinusRamp(T* ramp, int n, T start, T end);
};
} // namespace velmor::audio
