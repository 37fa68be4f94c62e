#pragma once

// Dry speech and its reverberant version through a synthetic room: a direct path followed by
// exponentially decaying Gaussian noise whose level falls by 60 dB over the given reverb time.

#include "dsp/blocks/FirFilter.h"
#include "tests/support/RestorationMaterial.h"

#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace zelvane::test
{
/** The response: 1 at 0, then noise under 10^(-3 t / rt60), its energy directToReverbDb below
    the direct path's. */
inline std::vector<float> exponentialNoiseResponse(double rt60, double rate, uint32_t seed,
                                                   double directToReverbDb = 0.0)
{
    const auto length = static_cast<size_t>(rt60 * rate * 1.2);
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> tail(length, 0.0);
    double energy = 0.0;
    for (size_t n = 1; n < length; ++n)
    {
        tail[n] = gauss(random) * std::pow(10.0, -3.0 * static_cast<double>(n) / (rt60 * rate));
        energy += tail[n] * tail[n];
    }
    const double scale = std::sqrt(std::pow(10.0, -directToReverbDb / 10.0) / energy);
    std::vector<float> response(length);
    response[0] = 1.0f;
    for (size_t n = 1; n < length; ++n)
        response[n] = static_cast<float>(tail[n] * scale);
    return response;
}

inline material::Samples convolved(const material::Samples& x, const std::vector<float>& response)
{
    velmor::audio::Signal32 ir(1, static_cast<int>(response.size()));
    std::copy(response.begin(), response.end(), ir.getWritePointer(0));
    velmor::audio::FirFilter filter(ir);
    const size_t length = x.size() + response.size();
    velmor::audio::Signal32 in(1, static_cast<int>(length), 0.0f);
    std::copy(x.begin(), x.end(), in.getWritePointer(0));
    const auto out = filter.processMultiple(in).front();
    return material::Samples(out.getReadPointer(0), out.getReadPointer(0) + out.getNumSamples());
}

/** Speech of a few sentences at the rate, made once per rate; empty without espeak-ng. */
inline const material::Samples& dryTestSpeech(double rate)
{
    static std::map<double, material::Samples> made;
    auto found = made.find(rate);
    if (found == made.end())
        found = made.emplace(rate, material::speech("The quick brown fox jumps over the lazy dog. Pack my box with "
                                                    "five dozen liquor jugs. How vexingly quick daft zebras jump. "
                                                    "Sphinx of black quartz, judge my vow.",
                                                    rate))
                    .first;
    return found->second;
}
} // namespace zelvane::test
