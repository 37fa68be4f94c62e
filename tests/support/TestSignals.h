#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zelvane::test
{
/** The default speaker layout for a channel count, at a rate. */
inline velmor::audio::AudioFormat defaultFormat(int channels, double rate)
{
    velmor::audio::AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(channels);
    return format;
}

/** Uniform noise in [-scale, scale], the same for the same seed. */
inline velmor::audio::Signal32 noise(int channels, int samples, unsigned seed, float scale = 1.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    velmor::audio::Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = uniform(random);
    return s;
}

/** One channel's samples. */
inline std::vector<float> row(const velmor::audio::Signal<float>& s, int channel)
{
    const float* p = s.getReadPointer(channel);
    return std::vector<float>(p, p + s.getNumSamples());
}

/** The signal as interleaved native-endian floats, as sox -t f32 and ffmpeg -f f32le read them. */
inline void writeInterleavedFloats(const std::string& path, const velmor::audio::Signal32& s)
{
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < s.getNumSamples(); ++i)
        for (int c = 0; c < s.getNumChannels(); ++c)
            out.write(reinterpret_cast<const char*>(s.getReadPointer(c) + i), sizeof(float));
}

/** Every native-endian float of a raw file, as written by sox -t f32. */
inline std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> values;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        values.push_back(v);
    return values;
}
} // namespace zelvane::test
