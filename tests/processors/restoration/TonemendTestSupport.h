#pragma once

// Coloured material and filter files for the tests of the filter removal processor and its panel.

#include "processors/restoration/TonemendProcessor.h"
#include "tests/processors/restoration/DenoiseTestSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace zelvane::test::tonemend
{
using velmor::audio::Deconvolution;
using velmor::audio::Signal32;
using velmor::audio::TonemendProcessor;

/** The polynomial 1 - 2 r cos(theta) z^-1 + r^2 z^-2 times p. */
inline std::vector<double> withPolePair(const std::vector<double>& p, double r, double theta)
{
    const double b[3] = {1.0, -2.0 * r * std::cos(theta), r * r};
    std::vector<double> out(p.size() + 2, 0.0);
    for (size_t i = 0; i < p.size(); ++i)
        for (size_t j = 0; j < 3; ++j)
            out[i + j] += p[i] * b[j];
    return out;
}

/** A known fourth-order colouring: pole pairs at 0.2 pi (radius 0.9) and 0.6 pi (0.8). */
inline std::vector<double> knownColouring()
{
    return withPolePair(withPolePair({1.0}, 0.9, 0.2 * M_PI), 0.8, 0.6 * M_PI);
}

/** White noise through the all-pole filter 1 / A(z), one channel. */
inline Signal32 allPoleNoise(const std::vector<double>& a, int length, unsigned seed, double gain = 0.1)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> x(static_cast<size_t>(length), 0.0);
    Signal32 s(1, length);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double v = normal(random) * gain;
        for (size_t k = 1; k < a.size() && k <= n; ++k)
            v -= a[k] * x[n - k];
        x[n] = v;
        s.getWritePointer(0)[n] = static_cast<float>(v);
    }
    return s;
}

template <typename T> void put(std::vector<uint8_t>& bytes, T value)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), b, b + sizeof(T));
}

/** A filter file as the format lays it out, with the counts and values given. */
inline std::vector<uint8_t> filterFile(int32_t channels, int32_t samples, const std::vector<float>& values,
                                       double rate = 48000.0, int32_t version = 1,
                                       uint64_t id = TonemendProcessor::filterFileId)
{
    std::vector<uint8_t> b;
    put(b, id);
    put(b, version);
    put(b, rate);
    put(b, channels);
    put(b, samples);
    for (float v : values)
        put(b, v);
    return b;
}

/** A filter of the given channels and taps: 1, then a decaying alternation, distinct per channel. */
inline Signal32 someFilter(int channels, int taps)
{
    Signal32 s(channels, taps);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < taps; ++i)
            s.getWritePointer(c)[i] = i == 0 ? 1.0f : static_cast<float>(std::pow(-0.5, i) / (c + 1));
    return s;
}

inline bool sameBits(const Signal32& a, const Signal32& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp(a.getReadPointer(c) + i, b.getReadPointer(c) + i, sizeof(float)) != 0)
                return false;
    return true;
}
} // namespace zelvane::test::tonemend
