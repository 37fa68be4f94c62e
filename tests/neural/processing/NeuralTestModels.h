#pragma once

#include "tests/support/ModelFileWriter.h"
#include "tests/support/TestSignals.h"

#include <string>
#include <utility>
#include <vector>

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

/** Every kind of layer once, with random weights: strided and transposed convolutions, a
    separable one, norms, a dense layer, a control, activations and a concatenation, on one
    channel of testBins bins. Its header states the two frames by which it lags: one of the
    separable convolution and one of the strided pair. */
inline std::vector<uint8_t> everyLayerModel()
{
    ModelFileWriter w(testHeader(1, 0, 2));
    unsigned seed = 11;
    const auto r = [&seed](std::vector<int> shape, float scale = 0.3f)
    { return TensorValues::random(std::move(shape), ++seed, scale); };
    w.conv("c0", "input", r({2, 3, 1, 4}), r({4}));
    w.norm("n0", "c0", r({4}), r({4}));
    w.leakyRelu("lr", "n0", 0.1f);
    w.fixation("fx", "lr", r({testBins, 4}), r({testBins, 4}));
    w.separable("sp", "fx", r({3}), r({3}));
    w.preNorm("pn", "sp", 4);
    w.dense("de", "pn", r({testBins, testBins, 4}, 0.05f));
    w.plain("ct", 10, "de");
    w.plain("el", 5, "ct");
    w.conv("c1", "el", r({2, 3, 4, 4}), r({4}), {2, 1, 1, 1, 0});
    w.transposedConv("t1", "c1", r({2, 3, 4, 4}), r({4}), {2, 1, 1, 1, 1});
    w.plain("fm", 11, "t1");
    w.concat("cc", {"fm", "el"});
    w.plain("re", 4, "cc");
    w.plain("lg", 13, "re");
    w.conv("c2", "lg", r({1, 1, 8, 1}), r({1}));
    w.plain("sg", 6, "c2");
    return w.finish("sg");
}

/** A two-channel mask model on a normalised input. */
inline std::vector<uint8_t> normalisedMaskModel()
{
    ModelHeader header = testHeader(2, 0);
    header.normalise = 1;
    header.inputGain = 3.0f;
    header.levelTimeConstant = 0.05f;
    return ModelFileWriter(header)
        .conv("m", "input", TensorValues::random({1, 3, 2, 2}, 5, 0.1f), TensorValues::filled({2}, 0.3f))
        .plain("s", 6, "m")
        .finish("s");
}

/** Every small test model by name, for tests that must hold for all of them. */
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> everyTestModel()
{
    return {{"constant mask", constantMaskModel(2, 0.5f)},
            {"delay by three frames", delayModel(2, 3)},
            {"identity magnitudes", ModelFileWriter(testHeader(2, 1)).finish("input")},
            {"normalised mask", normalisedMaskModel()},
            {"every layer", everyLayerModel()},
            {"512-bin U-net", realisticRandomModel(1)}};
}

inline velmor::audio::AudioFormat testFormat(int channels, double rate = 48000.0)
{
    return defaultFormat(channels, rate);
}
} // namespace zelvane::test
