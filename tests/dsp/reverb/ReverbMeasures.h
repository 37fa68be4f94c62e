#pragma once

#include "dsp/signal/Signal32.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelvane::test
{
/** Reverb time from levels in dB at times in seconds: the least-squares slope over the points
    5 to 35 dB below the first level, extrapolated to 60 dB; 0 when it does not fall. */
inline double decayTimeOfLevels(const std::vector<double>& times, const std::vector<double>& levels)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const double below = levels.front() - levels[i];
        if (below < 5.0 || below > 35.0)
            continue;
        sx += times[i];
        sy += levels[i];
        sxx += times[i] * times[i];
        sxy += times[i] * levels[i];
        ++count;
    }
    if (count < 2)
        return 0.0;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

/** Reverb time from the Schroeder backward integral of a response's energy (summed over its
    channels): the slope of a least-squares line over -5 to -35 dB, extrapolated to 60 dB. */
inline double schroederReverbTime(const velmor::audio::Signal32& ir, double rate)
{
    const int n = ir.getNumSamples();
    std::vector<double> integral(static_cast<size_t>(n) + 1, 0.0);
    for (int t = n - 1; t >= 0; --t)
    {
        double e = 0.0;
        for (int c = 0; c < ir.getNumChannels(); ++c)
            e += static_cast<double>(ir.getReadPointer(c)[t]) * ir.getReadPointer(c)[t];
        integral[static_cast<size_t>(t)] = integral[static_cast<size_t>(t) + 1] + e;
    }
    const double total = integral[0];
    if (total <= 0.0)
        return 0.0;
    std::vector<double> times(static_cast<size_t>(n));
    std::vector<double> levels(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t)
    {
        times[static_cast<size_t>(t)] = t / rate;
        levels[static_cast<size_t>(t)] = 10.0 * std::log10(std::max(integral[static_cast<size_t>(t)] / total, 1e-30));
    }
    return decayTimeOfLevels(times, levels);
}

/** Energy per channel-summed window of the given length, from start. */
inline double windowEnergy(const velmor::audio::Signal32& s, int start, int length)
{
    double e = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = start; t < std::min(start + length, s.getNumSamples()); ++t)
            e += static_cast<double>(s.getReadPointer(c)[t]) * s.getReadPointer(c)[t];
    return e;
}

/** The signal scaled so that its peak is 0.5, for listening. */
inline velmor::audio::Signal32 normalised(const velmor::audio::Signal32& s)
{
    float peak = 0.0f;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumSamples(); ++t)
            peak = std::max(peak, std::fabs(s.getReadPointer(c)[t]));
    return peak > 0.0f ? velmor::audio::Signal32(s * (0.5f / peak)) : s;
}

/** A 32-bit float WAV file, for listening to test output. */
inline bool writeFloatWav(const std::string& path, const velmor::audio::Signal32& s, int rate)
{
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint16_t channels = static_cast<uint16_t>(s.getNumChannels());
    const uint32_t bytes = static_cast<uint32_t>(s.getNumSamples()) * channels * 4u;
    out.write("RIFF", 4);
    u32(50 + bytes);
    out.write("WAVEfmt ", 8);
    u32(18);
    u16(3);
    u16(channels);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * channels * 4u);
    u16(static_cast<uint16_t>(channels * 4));
    u16(32);
    u16(0);
    out.write("fact", 4);
    u32(4);
    u32(static_cast<uint32_t>(s.getNumSamples()));
    out.write("data", 4);
    u32(bytes);
    for (int t = 0; t < s.getNumSamples(); ++t)
        for (int c = 0; c < channels; ++c)
            out.write(reinterpret_cast<const char*>(s.getReadPointer(c) + t), 4);
    return static_cast<bool>(out);
}

/** Writes a response, normalised, to the build's listening folder and has soxi read it back. */
inline void writeListeningFile(const std::string& name, const velmor::audio::Signal32& ir)
{
    const std::string folder = ZELVANE_REVERB_IR_DIR;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name + ".wav";
    ASSERT_TRUE(writeFloatWav(path, normalised(ir), 48000)) << path;
    if (haveProgram("soxi"))
    {
        EXPECT_EQ(runCommand("soxi -V1 '" + path + "' | grep -q 'Sample Rate *: 48000'"), 0) << path;
    }
}

/** A unit impulse at sample 0 followed by silence, run block by block through a processor. */
template <typename Processor>
velmor::audio::Signal32 impulseResponse(Processor& processor, int inputs, int outputs, int length, int block = 4096)
{
    velmor::audio::Signal32 result(outputs, length, 0.0f);
    for (int offset = 0; offset < length; offset += block)
    {
        const int n = std::min(block, length - offset);
        velmor::audio::Signal32 in(inputs, n, 0.0f);
        if (offset == 0)
            for (int c = 0; c < inputs; ++c)
                in.getWritePointer(c)[0] = 1.0f;
        const auto out = processor.process(in, false);
        for (int c = 0; c < outputs; ++c)
            std::copy(out.getReadPointer(c), out.getReadPointer(c) + n, result.getWritePointer(c) + offset);
    }
    return result;
}
} // namespace zelvane::test
