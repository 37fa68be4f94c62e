/*
 * Builds tiny model files in memory, loads them into NeuralModel and compares the graph or its
 * output with values worked out by hand. A ModelHeader goes into ModelFileWriter, layers are
 * chained by name, finish names the output layer, and load turns the bytes into a model that takes
 * one frame per process call. Some tests read the model's fields and layer weights directly,
 * because version handling and dilation show in what loading stored.
 */
#include "neural/model/NeuralModel.h"

#include "core/files/File.h"
#include "neural/convolution/ConvLayer.h"
#include "neural/layers/ControlLayer.h"
#include "tests/support/ModelFileWriter.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

using namespace velmor::neural;
using velmor::audio::Signal32;
using namespace zelvane::test;

namespace
{
ModelHeader smallHeader(int bins = 8, int channels = 1)
{
    ModelHeader header;
    header.frameSize = 16;
    header.hopSize = 4;
    header.binCount = bins;
    header.inputChannels = channels;
    header.outputChannels = channels;
    return header;
}

// Sample i of channel c is start + i - 3c, so swapped channels or shifted bins show up: ramp(2, 8)
// gives 1 to 8 and -2 to 5. With a whole start the values are exact in float, which allows
// EXPECT_EQ.
Signal32 ramp(int channels, int samples, float start = 1.0f)
{
    Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = start + static_cast<float>(i) - 3.0f * static_cast<float>(c);
    return s;
}

NeuralModel load(const std::vector<uint8_t>& bytes)
{
    NeuralModel model;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns a model. After a failed load the calling test still runs on.
    EXPECT_TRUE(model.loadModel(ModelFileWriter::toStream(bytes))) << model.getLoadFailureReason();
    return model;
}
} // namespace

TEST(NeuralModel, AnUnloadedModelReturnsNoFrames)
{
    NeuralModel model;
    EXPECT_TRUE(model.process(ramp(1, 9)).empty());
    EXPECT_FALSE(model.isLoaded());
}

TEST(NeuralModel, IdentityGraphReturnsItsInputAndContinuesAboveTheModelBand)
{
    auto header = smallHeader(128, 2);
    header.frameSize = 256;
    header.hopSize = 64;
    auto model = load(ModelFileWriter(header).finish("input"));
    const auto input = ramp(2, 257);
    const auto out = model.process(input);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].getNumChannels(), 2);
    ASSERT_EQ(out[0].getNumSamples(), 257);
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < 128; ++k)
            EXPECT_EQ(out[0].getReadPointer(c)[k], input.getReadPointer(c)[k]);
        // Channel 0 ends its band with 127 and 128, so bins 128 to 256 must hold 127.5; channel 1
        // gives 124.5. The output keeps the input's 257 bins, not the model's 128.
        const float mean = (input.getReadPointer(c)[126] + input.getReadPointer(c)[127]) / 2.0f;
        for (int k = 128; k < 257; ++k)
            EXPECT_EQ(out[0].getReadPointer(c)[k], mean);
    }
}

TEST(NeuralModel, ReluThenSigmoidGraph)
{
    auto model =
        load(ModelFileWriter(smallHeader()).plain("relu", 4, "input").plain("sigmoid", 6, "relu").finish("sigmoid"));
    Signal32 input(1, 8);
    const float values[] = {-3.0f, -0.5f, 0.0f, 0.5f, 1.0f, 2.0f, 9.0f, 40.0f};
    std::copy(values, values + 8, input.getWritePointer(0));
    const auto out = model.process(input);
    ASSERT_EQ(out.size(), 1u);
    for (int k = 0; k < 8; ++k)
    {
        // The expected sigmoid input is limited to 0 to 10. The value 40 tests the upper limit:
        // sigmoid(10) lies about 4.5e-5 below 1, well beyond the tolerance of 1e-6.
        const float x = std::min(10.0f, std::max(0.0f, values[k]));
        EXPECT_NEAR(out[0].getReadPointer(0)[k], std::exp(x) / (std::exp(x) + 1.0f), 1e-6f) << k;
    }
}

TEST(NeuralModel, ConstantMaskGraphGivesItsBiasOnEveryBin)
{
    for (float mask : {0.0f, 0.25f, 1.0f})
    {
        // The weights are all zero, so the ramp drops out and only the bias is left.
        auto model =
            load(ModelFileWriter(smallHeader(8, 2))
                     .conv("mask", "input", TensorValues::filled({1, 1, 2, 2}, 0.0f), TensorValues::filled({2}, mask))
                     .finish("mask"));
        const auto out = model.process(ramp(2, 8));
        ASSERT_EQ(out.size(), 1u);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(out[0].getReadPointer(c)[k], mask);
    }
}

TEST(NeuralModel, OldestVersionSwapsConvolutionAxesAndHasNoOutputKind)
{
    auto header = smallHeader(8, 5);
    header.version = 4096;
    header.outputKind = 1; // not written for this version
    // Five inputs and four outputs make the swapped axes visible in the shape as well as in the
    // values.
    header.outputChannels = 4;
    TensorValues stored = TensorValues::filled({1, 1, 4, 5}, 0.0f);
    stored.shape = {1, 1, 4, 5};
    // Stored as [kt, kf, cout, cin]: element [u][v] = 10 u + v.
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 5; ++v)
            stored.values[static_cast<size_t>(u * 5 + v)] = static_cast<float>(10 * u + v);
    auto model = load(ModelFileWriter(header).conv("conv", "input", stored, {}).finish("conv"));
    EXPECT_EQ(model.m_outputKind, 0);
    auto* conv = dynamic_cast<ConvLayer*>(model.m_layers.at("conv").get());
    ASSERT_NE(conv, nullptr);
    const auto& w = conv->getWeights();
    EXPECT_EQ(w.getShape(), (std::vector<int>{1, 1, 5, 4}));
    // For u = 2 and v = 3 the value 23 is stored at index 2 * 5 + 3 = 13 and must be read back at
    // 3 * 4 + 2 = 14.
    for (int v = 0; v < 5; ++v)
        for (int u = 0; u < 4; ++u)
            EXPECT_EQ(w.getData()[v * 4 + u], static_cast<float>(10 * u + v));
}

TEST(NeuralModel, TimeDilationSpreadsTheKernel)
{
    auto weights = TensorValues::filled({3, 3, 1, 1}, 1.0f);
    auto model =
        load(ModelFileWriter(smallHeader()).conv("conv", "input", weights, {}, {1, 1, 2, 1, 0}).finish("conv"));
    const auto& w = dynamic_cast<ConvLayer&>(*model.m_layers.at("conv")).getWeights();
    // Three time taps at dilation 2 span (3 - 1) * 2 + 1 = 5 rows. The loaded weights carry the
    // gaps themselves: rows 0, 2 and 4 hold ones, rows 1 and 3 zeros.
    ASSERT_EQ(w.getShape(), (std::vector<int>{5, 3, 1, 1}));
    for (int t = 0; t < 5; ++t)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(w.getData()[t * 3 + j], t % 2 == 0 ? 1.0f : 0.0f);
}

TEST(NeuralModel, InsertLayerSplicesBehindAnExistingLayerOnly)
{
    auto model = load(ModelFileWriter(smallHeader()).plain("relu", 4, "input").finish("relu"));
    model.insertLayer("nothing", "control", std::make_shared<ControlLayer>());
    EXPECT_EQ(model.m_layers.count("control"), 0u);
    auto control = std::make_shared<ControlLayer>(false);
    control->m_offset = 2.0f;
    model.insertLayer("relu", "control", control);
    // The ramp runs from -4 to 3. ReLU first and offset second gives 0 + 2 = 2 and 3 + 2 = 5; with
    // the offset first, bin 0 would be 0. The graph's output, named relu in the file, must now
    // come from the inserted layer.
    const auto out = model.process(ramp(1, 8, -4.0f));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getReadPointer(0)[0], 2.0f);
    EXPECT_EQ(out[0].getReadPointer(0)[7], 5.0f);
    model.insertLayer("relu", "relu", std::make_shared<ControlLayer>());
    EXPECT_EQ(model.m_layers.at("relu")->getType(), LayerType::relu) << "a taken name is refused";
}

TEST(NeuralModel, ModelsComeFromTheSharedModelFolder)
{
    // The test needs XDG_DATA_HOME set in its environment and stops here otherwise. Only the tail
    // of the folder is compared below.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    const std::string folder = NeuralModel::getModelFolder();
    EXPECT_EQ(folder.substr(folder.size() - std::string("/Velmor Digital/AIModels").size()),
              "/Velmor Digital/AIModels");
    ScratchFolder scratch;
    const auto bytes = ModelFileWriter(smallHeader()).plain("relu", 4, "input").finish("relu");
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before the model reads it.
    std::ofstream(scratch.child("model.rna"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    NeuralModel model;
    EXPECT_TRUE(model.loadModel(velmor::files::File(scratch.child("model.rna"))));
    // The same object has just loaded a good file, so a failed load must also drop the earlier
    // model.
    EXPECT_FALSE(model.loadModel(velmor::files::File(scratch.child("missing.rna"))));
    EXPECT_EQ(model.getLoadError(), "Unable to load model");
    EXPECT_FALSE(model.isLoaded());
}

TEST(NeuralModel, LaterVersionsCarryTheOutputKindBeforeTheOutputChannels)
{
    auto header = smallHeader(8, 2);
    // Output kind 1 differs from the two output channels, so reading these fields in the wrong
    // order would fail both checks.
    header.outputKind = 1;
    header.windowChannelMode = 2;
    header.latency = 5;
    auto model = load(ModelFileWriter(header).finish("input"));
    EXPECT_EQ(model.m_outputKind, 1);
    EXPECT_EQ(model.m_outputChannels, 2);
    EXPECT_EQ(model.m_windowChannelMode, 2);
    EXPECT_EQ(model.m_latency, 5);
    EXPECT_EQ(model.m_baseFrameSize, 16);
    EXPECT_EQ(model.m_baseHopSize, 4);
}

TEST(NeuralModel, AStridedConvolutionPairedWithATransposedOneAnswersEveryFrame)
{
    // The convolution answers every other frame; the transposed convolution makes two frames of
    // each answer and lets the second out on the next frame's trigger.
    auto model = load(ModelFileWriter(smallHeader())
                          .conv("down", "input", TensorValues::filled({1, 1, 1, 1}, 1.0f), {}, {2, 1, 1, 1, 0})
                          .transposedConv("up", "down", TensorValues::filled({2, 1, 1, 1}, 1.0f), {}, {2, 1, 1, 1, 0})
                          .finish("up"));
    // Bin 0 of the input equals the frame number, so the six outputs must be 0, 0, 2, 2, 4, 4. A
    // call must return a frame even when the strided layer has no new answer.
    for (int frame = 0; frame < 6; ++frame)
    {
        const auto out = model.process(ramp(1, 8, static_cast<float>(frame)));
        ASSERT_EQ(out.size(), 1u) << "frame " << frame;
        // Output times 2n and 2n + 1 both carry input frame 2n.
        EXPECT_EQ(out[0].getReadPointer(0)[0], static_cast<float>(frame - frame % 2)) << "frame " << frame;
    }
}
