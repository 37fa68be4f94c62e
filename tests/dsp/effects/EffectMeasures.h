#pragma once

#include "dsp/processor/BaseAudioProcessor.h"

#include <cmath>
#include <complex>
#include <vector>

namespace zelvane::test
{
inline void set(velmor::audio::BaseAudioProcessor& processor, int index, float value)
{
    processor.setParameterValue(index, value, nullptr, false);
}

/** |sum x[k] e^(-i w k)| at a frequency in Hz, over the whole sequence. */
inline double magnitudeAt(const std::vector<float>& x, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * 3.14159265358979323846 * frequency / rate;
    for (size_t k = 0; k < x.size(); ++k)
        sum += static_cast<double>(x[k]) * std::polar(1.0, -w * static_cast<double>(k));
    return std::abs(sum);
}
} // namespace zelvane::test
