/*
 * Computes filter magnitude curves frequency by frequency from formulas; no audio is filtered. The
 * low-pass and high-pass hand a squared frequency ratio to butterworthMagnitude, shelves scale one
 * of those two slopes by their gain, and the tilt multiplies two shelves of opposite gain.
 * Band-pass, band-stop and peak build on bandDistance instead. Nothing is kept between calls.
 */
#include "dsp/blocks/Butterworth.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
// 1 / sqrt(1 + d y^(n/2) + y^n), with y the squared frequency ratio as a float.
float butterworthMagnitude(float y, float n, float g)
{
    // At the cut-off y is 1 and the root holds 2 + d = 2 * 10^(-g/10), which sets the corner
    // level. g = 0 makes d 0 and removes the middle term; g = 3.01 gives d of about -1 and a
    // corner magnitude of about 1.
    const double d = 2.0 * std::pow(10.0, -g / 10.0) - 2.0;
    const double yd = y;
    return static_cast<float>(1.0 / std::sqrt(1.0 + d * std::pow(yd, n / 2.0) + std::pow(yd, static_cast<double>(n))));
}

float lowPassAt(float f, float fc, float n, float g)
{
    const float ratio = f / fc;
    return butterworthMagnitude(ratio * ratio, n, g);
}

float highPassAt(float f, float fc, float n, float g)
{
    // The ratio below divides by f, so 0 Hz is answered here.
    if (f <= 0.0f)
        return 0.0f;
    const float ratio = fc / f;
    return butterworthMagnitude(ratio * ratio, n, g);
}

// Adds b times a pass slope to 1 for a boost and takes the reciprocal for a cut, so equal boost
// and cut cancel. A gain of 6.02 makes b about 1: the level is 2 where the slope is 1, and 1 where
// the slope is 0.
template <typename Slope>
Signal32 shelf(const std::vector<float>& frequencies, float gain, float fc, float n, float v, Slope slope)
{
    const float magnitude = std::abs(gain);
    const double b = std::pow(10.0, magnitude / 20.0) - 1.0;
    double c = 0.0;
    // c makes b * 10^(c/20) equal 10^((magnitude + v)/20) - 1, the height of a shelf v dB larger.
    // v = 0 gives c = 0, the plain slope. A gain of 0 makes b 0, which must not divide.
    if (b > 0.0)
        c = 20.0 * std::log10((std::pow(10.0, (magnitude + v) / 20.0) - 1.0) / b);
    // A tiny gain with a positive v drives the quotient up: 0.01 dB with v = 6 would give about
    // 58.7 dB.
    c = std::min(c, 48.0);

    Signal32 result(1, static_cast<int>(frequencies.size()));
    float* out = result.getWritePointer(0);
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const double l = slope(frequencies[i], fc, n, static_cast<float>(c));
        out[i] = static_cast<float>(gain > 0.0f ? 1.0 + b * l : 1.0 / (1.0 + b * l));
    }
    return result;
}

// |fmid^2 - f^2| k / (f fmid), 1 at the band edges bandwidth octaves apart.
double bandDistance(float f, float fmid, float bandwidth)
{
    // The edges lie at fmid times and over sqrt(r). One octave around 1000 Hz has r = 2 and k =
    // 1.414, so 1414 Hz gives 1e6 * 1.414 / 1.414e6 = 1. The bandwidth must be above 0, since r -
    // 1 divides.
    const double r = std::pow(2.0, static_cast<double>(bandwidth));
    const double k = std::sqrt(r) / (r - 1.0);
    const double fd = f;
    const double md = fmid;
    return std::abs(md * md - fd * fd) * k / (fd * md);
}

template <typename Shape> Signal32 evaluate(const std::vector<float>& frequencies, Shape shape)
{
    Signal32 result(1, static_cast<int>(frequencies.size()));
    float* out = result.getWritePointer(0);
    for (size_t i = 0; i < frequencies.size(); ++i)
        out[i] = static_cast<float>(shape(frequencies[i]));
    return result;
}
} // namespace

float Butterworth::lowPassMagnitude(float f, float fc, float n, float g)
{
    return lowPassAt(f, fc, n, g);
}

float Butterworth::highPassMagnitude(float f, float fc, float n, float g)
{
    return highPassAt(f, fc, n, g);
}

Signal32 Butterworth::evaluateLowPassFilter(const std::vector<float>& frequencies, float fc, float n, float g)
{
    return evaluate(frequencies, [=](float f) { return lowPassAt(f, fc, n, g); });
}

Signal32 Butterworth::evaluateHighPassFilter(const std::vector<float>& frequencies, float fc, float n, float g)
{
    return evaluate(frequencies, [=](float f) { return highPassAt(f, fc, n, g); });
}

Signal32 Butterworth::evaluateLowShelfFilter(const std::vector<float>& frequencies, float gain, float fc, float n,
                                             float v)
{
    return shelf(frequencies, gain, fc, n, v, lowPassAt);
}

Signal32 Butterworth::evaluateHighShelfFilter(const std::vector<float>& frequencies, float gain, float fc, float n,
                                              float v)
{
    return shelf(frequencies, gain, fc, n, v, highPassAt);
}

Signal32 Butterworth::evaluateTiltFilter(const std::vector<float>& frequencies, float gain, float fc, float n)
{
    // At fc the boost and the cut are reciprocal, so the product is 1 there.
    return evaluateLowShelfFilter(frequencies, gain, fc, n, 0.0f) *
           evaluateHighShelfFilter(frequencies, -gain, fc, n, 0.0f);
}

Signal32 Butterworth::evaluateBandPassFilter(const std::vector<float>& frequencies, float fmid, float bandwidth,
                                             float p)
{
    // A distance of 1 gives 1 / sqrt(2) for any p, so p changes the steepness without moving the
    // edges.
    return evaluate(frequencies,
                    [=](float f) { return 1.0 / std::sqrt(1.0 + std::pow(bandDistance(f, fmid, bandwidth), p)); });
}

Signal32 Butterworth::evaluateBandStopFilter(const std::vector<float>& frequencies, float fmid, float bandwidth,
                                             float p)
{
    // This is one minus the band-pass amplitude, so the band edges lie at about 0.293 rather than
    // 0.707.
    return evaluate(frequencies, [=](float f)
                    { return 1.0 - 1.0 / std::sqrt(1.0 + std::pow(bandDistance(f, fmid, bandwidth), p)); });
}

Signal32 Butterworth::evaluatePeakFilter(const std::vector<float>& frequencies, float gain, float fmid, float bandwidth,
                                         float p)
{
    // A gain of 6.02 makes depth about 1: the peak reaches 2 at fmid and 1.707 at the band edges,
    // and the matching cut 0.5 and 0.586.
    const double depth = std::pow(10.0, std::abs(gain) / 20.0) - 1.0;
    return evaluate(frequencies,
                    [=](float f)
                    {
                        if (gain == 0.0f)
                            return 1.0;
                        const double bump = depth / std::sqrt(1.0 + std::pow(bandDistance(f, fmid, bandwidth), p));
                        return gain > 0.0f ? 1.0 + bump : 1.0 / (1.0 + bump);
                    });
}
} // namespace velmor::audio
