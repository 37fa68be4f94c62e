#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/signal/Signal32.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
/** A raised-cosine FIR of length taps with unity sum, in every channel: it smooths a gain
    signal over a look-ahead window without changing a constant gain. The filter continues from
    the given per-channel gains, as if it had been fed them for the whole window. */
std::unique_ptr<FirFilter> makeLookAheadSmoothing(int taps, const std::vector<float>& currentGains);

/** Clears the filter's history and feeds it taps samples of each channel's gain. */
void presetLookAheadSmoothing(FirFilter& filter, int taps, const std::vector<float>& currentGains);

/** The nearest integer, halves to the even one. */
int roundHalfEven(double x);

/** a = 10^(-1 / (seconds * rate)): a one-pole smoother with it covers 90 % of a step in the time. */
float onePoleCoefficient(double seconds, double rate);
} // namespace velmor::audio
