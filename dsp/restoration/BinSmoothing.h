#pragma once

#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** Convolves every channel with an odd-length kernel centred on each bin; beyond the ends the
    edge values are repeated (extendEdges) or zeros. Cheap for the short kernels that smooth
    spectra and band levels. */
void smoothAcrossBins(Signal32& signal, const std::vector<float>& kernel, bool extendEdges);
/** The same with a work row kept by the caller, which then allocates nothing once it is long
    enough. */
void smoothAcrossBins(Signal32& signal, const std::vector<float>& kernel, bool extendEdges, std::vector<float>& row);

/** Every channel convolved with a kernel of any length (even ones too), centred by removing a
    delay of (L - 1) / 2 taps, with the end values continued beyond the edges. */
Signal32 smoothedAcrossBins(const Signal32& signal, const std::vector<float>& kernel);
/** The same into out, whose storage is reused when it is large enough and not shared; out must
    not be signal. */
void smoothedAcrossBins(const Signal32& signal, const std::vector<float>& kernel, Signal32& out);

/** A Hann window of n taps, 0.5 - 0.5 cos(2 pi (k + 0.5) / n), scaled to sum to 1. */
std::vector<float> normalisedHann(int n);
} // namespace velmor::audio
