/*
 * Supplies tests of noise profile processors with formats, repeatable noise and a learning pass
 * that ends with the profile applied, and moves raw bytes in and out of scratch files. The
 * learning pass takes its channel count from the processor's input format, so the format has to be
 * set before it.
 */
#pragma once

#include "core/files/File.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "processors/restoration/NoiseProfileProcessor.h"
#include "tests/support/TestFolders.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zelvane::test
{
inline velmor::audio::AudioFormat denoiseFormat(int channels, double rate = 48000.0)
{
    velmor::audio::AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(channels);
    return format;
}

/** A block of white noise at the given RMS level, the same for one seed. */
inline velmor::audio::Signal32 whiteNoise(int channels, int length, float rms, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, rms);
    velmor::audio::Signal32 block(channels, length);
    // One generator fills the channels in turn, so they differ, and the first channel of a stereo
    // block equals a mono block of the same seed and length.
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
            block.getWritePointer(c)[n] = normal(random);
    return block;
}

/** Learns about a second of noise ("Learn"), then applies it ("Static"). */
inline void learnNoise(velmor::audio::NoiseProfileProcessor& p, float rms = 0.01f, unsigned seed = 1)
{
    using Z = velmor::audio::Zuvazero;
    p.setParameterValue(Z::noiseProfileMode, 2.0f, nullptr, false);
    const int channels = p.getInputFormat().getNumChannels();
    // 50 blocks of 1024 are 51200 samples, 1.07 s at 48 kHz; the seed moves on so that no block
    // repeats.
    for (int block = 0; block < 50; ++block)
        p.process(whiteNoise(channels, 1024, rms, seed + static_cast<unsigned>(block)), false);
    p.setParameterValue(Z::noiseProfileMode, 1.0f, nullptr, false);
}

inline juce::File fileIn(const ScratchFolder& scratch, const juce::String& name)
{
    return juce::File(juce::String(scratch.child(name.toStdString())));
}

inline velmor::files::File pathIn(const ScratchFolder& scratch, const juce::String& name)
{
    return velmor::files::File(scratch.child(name.toStdString()));
}

// The result of the load is not looked at: a missing file gives an empty vector.
inline std::vector<uint8_t> bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return std::vector<uint8_t>(data, data + block.getSize());
}

// With no bytes no file remains, as JUCE's replaceWithData() then deletes the target.
inline void writeBytes(const juce::File& file, const std::vector<uint8_t>& bytes)
{
    file.deleteFile();
    file.replaceWithData(bytes.data(), bytes.size());
}
} // namespace zelvane::test
