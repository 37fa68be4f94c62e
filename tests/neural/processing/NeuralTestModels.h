#pragma once

#include "tests/support/ModelFileWriter.h"
#include "tests/support/TestSignals.h"

namespace zelvane::test
{
constexpr int testFrame = 64;
constexpr int testHop = 16;
constexpr int testBins = testFrame / 2 + 1;

inline ModelHeader testHeader(int channels, int outputKind, int latency = 0)
{
    ModelHeader header;
    header.frameSize = testFrame;
    header.hopSize = testHop;
    header.binCount = testBins;
    header.inputChannels = channels;
    header.outputChannels = channels;
    header.outputKind = outputKind;
    header.latency = latency;
    return header;
}

/** Returns its input magnitudes latency frames late, its first answer on frame latency. */
inline std::vector<uint8_t> delayModel(int channels, int latency)
{
    auto weights = TensorValues::filled({latency + 1, 1, channels, channels}, 0.0f);
    for (int c = 0; c < channels; ++c)
        weights.values[static_cast<size_t>(c * channels + c)] = 1.0f;
    return ModelFileWriter(testHeader(channels, 1, latency))
        .conv("delay", "input", weights, {}, {1, 1, 1, 1, latency})
        .finish("delay");
}

/** Answers every frame with the same gain on every bin. */
inline std::vector<uint8_t> constantMaskModel(int channels, float gain)
{
    return ModelFileWriter(testHeader(channels, 0))
        .conv("mask", "input", TensorValues::filled({1, 1, channels, channels}, 0.0f),
              TensorValues::filled({channels}, gain))
        .finish("mask");
}

inline velmor::audio::AudioFormat testFormat(int channels, double rate = 48000.0)
{
    return defaultFormat(channels, rate);
}
} // namespace zelvane::test
