#pragma once

#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** Magnitude responses of Butterworth-shaped filters, and of shelves, tilts, bands and peaks
    built from them, evaluated on a list of frequencies in Hz. Each returns one channel with one
    linear magnitude per frequency. Gains are in dB. */
class Butterworth
{
public:
    /** Order n; g lifts the level at the cut-off to 10^(g/20) / sqrt(2), so g = 0 is the plain
        response (-3 dB at fc). */
    static Signal32 evaluateLowPassFilter(const std::vector<float>& frequencies, float fc, float n, float g);
    /** As the low-pass mirrored about fc; 0 at and below 0 Hz. */
    static Signal32 evaluateHighPassFilter(const std::vector<float>& frequencies, float fc, float n, float g);
    /** The low-pass and high-pass magnitudes at one frequency, for callers that fill their own storage. */
    static float lowPassMagnitude(float f, float fc, float n, float g);
    static float highPassMagnitude(float f, float fc, float n, float g);
    /** v shifts the corner level of the shelf slope. A cut mirrors the boost. */
    static Signal32 evaluateLowShelfFilter(const std::vector<float>& frequencies, float gain, float fc, float n,
                                           float v);
    static Signal32 evaluateHighShelfFilter(const std::vector<float>& frequencies, float gain, float fc, float n,
                                            float v);
    /** A low shelf of gain times a high shelf of minus gain about fc. */
    static Signal32 evaluateTiltFilter(const std::vector<float>& frequencies, float gain, float fc, float n);
    /** Band edges bandwidth octaves apart around fmid; p sets the steepness. */
    static Signal32 evaluateBandPassFilter(const std::vector<float>& frequencies, float fmid, float bandwidth, float p);
    static Signal32 evaluateBandStopFilter(const std::vector<float>& frequencies, float fmid, float bandwidth, float p);
    static Signal32 evaluatePeakFilter(const std::vector<float>& frequencies, float gain, float fmid, float bandwidth,
                                       float p);
};
} // namespace velmor::audio
