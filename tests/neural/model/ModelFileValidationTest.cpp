/*
 * Builds model files in memory, loads them into a NeuralModel and checks that sound ones run and
 * damaged ones are refused with the exact reason. Damage comes in three ways: bytes patched in a
 * finished file at offsets the writer remembers by name, header fields changed before writing, and
 * small graphs whose layers do not fit together. After each refusal in these tables
 * expectCleanFailure checks that nothing of the file stayed in the model. The layer counts,
 * patches and cuts all depend on the records fullWriter writes, so a change there reaches several
 * tests. The last test loads seed files from disk.
 */
#include "neural/model/NeuralModel.h"

#include "core/files/File.h"
#include "tests/support/ModelFileWriter.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace velmor::neural;
using velmor::audio::Signal32;
using namespace zelvane::test;

namespace
{
// The smallest shape the tests share: the hop is a quarter of the frame, and kernels must fit 8
// bins of 2 channels. Fields not set here keep the defaults of ModelHeader.
ModelHeader header()
{
    ModelHeader h;
    h.frameSize = 16;
    h.hopSize = 4;
    h.binCount = 8;
    h.inputChannels = 2;
    h.outputChannels = 2;
    return h;
}

/** A small model with one record of most kinds. */
ModelFileWriter fullWriter(const ModelHeader& h = header())
{
    ModelFileWriter writer(h);
    // The frequency stride of 2 turns the input of 8 x 2 into 4 x 4, which the next three layers
    // keep.
    writer.conv("conv", "input", TensorValues::filled({2, 3, 2, 4}, 0.1f), TensorValues::filled({4}, 0.0f),
                {1, 2, 1, 1, 0});
    writer.plain("elu", 5, "conv");
    writer.norm("norm", "elu", TensorValues::filled({4}, 0.0f), TensorValues::filled({4}, 1.0f));
    writer.separable("sep", "norm", TensorValues::filled({3}, 0.5f), TensorValues::filled({3}, 0.5f));
    // This kernel names outputs before inputs, {1, 2, 2, 4}, and its stride of 2 brings 4 x 4 back
    // to 8 x 2.
    writer.transposedConv("up", "sep", TensorValues::filled({1, 2, 2, 4}, 0.1f), TensorValues::filled({2}, 0.0f),
                          {1, 2, 1, 1, 0});
    // Joining 8 x 2 with the input of 8 x 2 gives the 8 x 4 that the dense weights and the
    // fixation tensors are sized for.
    writer.concat("join", {"up", "input"});
    writer.dense("dense", "join", TensorValues::filled({8, 8, 4}, 0.01f));
    writer.fixation("fix", "dense", TensorValues::filled({8, 4}, 1.0f), TensorValues::filled({8, 4}, 0.0f));
    // Reduces 4 channels to the 2 the header promises. The layers after it keep the shape, so the
    // output matches bins x output channels.
    writer.conv("out", "fix", TensorValues::filled({1, 1, 4, 2}, 0.1f), {});
    writer.preNorm("pre", "out", 3);
    writer.leakyRelu("leaky", "pre", 0.1f);
    writer.plain("sigmoid", 6, "leaky");
    return writer;
}

// Writes the value in the machine's byte order over sizeof(T) bytes. T must have the width of the
// field in the file, and the whole value must lie inside the vector, since nothing here checks it.
template <typename T> void patch(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

/** After a failed load the model is the empty pass-through graph, with the message set. */
void expectCleanFailure(NeuralModel& model)
{
    EXPECT_FALSE(model.isLoaded());
    // This general message is the same for each refusal. The exact cause is read through
    // getLoadFailureReason.
    EXPECT_EQ(model.getLoadError(), "Unable to load model");
    EXPECT_EQ(model.m_binCount, 0);
    EXPECT_EQ(model.m_latency, 0);
    // These are the two layers a graph has besides its records.
    EXPECT_EQ(model.m_layers.size(), 2u);
    EXPECT_TRUE(model.process(Signal32(2, 9, 1.0f)).empty());
}
} // namespace

TEST(ModelFileValidation, TheFullModelLoadsAndRuns)
{
    NeuralModel model;
    ASSERT_TRUE(model.loadModel(ModelFileWriter::toStream(fullWriter().finish("sigmoid"))))
        << model.getLoadFailureReason();
    EXPECT_EQ(model.getLoadError(), "");
    // fullWriter writes twelve records, and the graph has two layers more.
    EXPECT_EQ(model.m_layers.size(), 14u);
    // The separable layer of three taps answers from the second frame on.
    EXPECT_EQ(model.process(Signal32(2, 9, 1.0f)).size(), 0u);
    // The first call fed the history of the separable layer, so this one completes a frame.
    // Swapping or dropping a call would change both counts.
    EXPECT_EQ(model.process(Signal32(2, 9, 1.0f)).size(), 1u);
}

TEST(ModelFileValidation, EveryTruncationFailsCleanly)
{
    const auto bytes = fullWriter().finish("sigmoid");
    // Runs over each proper prefix, from the empty file to one byte short. The reason is not
    // compared, because it depends on the field in which the cut falls.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        SCOPED_TRACE("cut to " + std::to_string(length) + " of " + std::to_string(bytes.size()));
        NeuralModel model;
        ASSERT_FALSE(
            model.loadModel(ModelFileWriter::toStream({bytes.begin(), bytes.begin() + static_cast<long>(length)})));
        expectCleanFailure(model);
    }
}

TEST(ModelFileValidation, CorruptFilesAreRefusedWithTheFieldThatFailed)
{
    using Bytes = std::vector<uint8_t>;
    // The reason must match the reported text exactly, including layer names and numbers, so
    // rewording a message in the loader means changing it here.
    struct Case
    {
        const char* what;
        std::function<Bytes()> make;
        const char* reason;
    };
    // Makes a factory that breaks a valid file. The offsets are looked up in the writer that wrote
    // the bytes, so it is passed along with them, and change is captured by value because it is
    // called after this function has returned.
    const auto damaged = [](std::function<void(Bytes&, ModelFileWriter&)> change)
    {
        return [change]
        {
            auto writer = fullWriter();
            auto bytes = writer.finish("sigmoid");
            change(bytes, writer);
            return bytes;
        };
    };
    // The changed header goes through the writer, so the rest of the file stays well formed and
    // the header field is the only thing wrong.
    const auto withHeader = [](std::function<void(ModelHeader&)> change)
    {
        return [change]
        {
            auto h = header();
            change(h);
            return fullWriter(h).finish("sigmoid");
        };
    };
    // Single bytes stand for signed fields here: 0xff is read as a rank of -1, 0xfe is -2 and 0x80
    // is -128. In a strides block, byte 0 is the time stride, byte 1 the frequency stride, byte 2
    // a dilation and byte 4 the time offset.
    const Case cases[] = {
        {"magic with a trailing blank", damaged([](Bytes& b, ModelFileWriter&) { patch<int32_t>(b, 0, 11); }),
         "not a model file"},
        {"wrong magic", damaged([](Bytes& b, ModelFileWriter&) { b[4] = 'X'; }), "not a model file"},
        {"old version", withHeader([](ModelHeader& h) { h.version = 4095; }), "version 4095 not supported"},
        {"zero sample rate", withHeader([](ModelHeader& h) { h.sampleRate = 0.0; }), "sample rate out of range"},
        {"NaN sample rate", withHeader([](ModelHeader& h) { h.sampleRate = std::nan(""); }), "sample rate not finite"},
        {"no input channels", withHeader([](ModelHeader& h) { h.inputChannels = 0; }), "channel count out of range"},
        {"negative output channels", withHeader([](ModelHeader& h) { h.outputChannels = -2; }),
         "channel count out of range"},
        {"frame not a power of two", withHeader([](ModelHeader& h) { h.frameSize = 24; }),
         "frame size 24 is not a power of two"},
        {"zero hop", withHeader([](ModelHeader& h) { h.hopSize = 0; }), "hop size is not a quarter of the frame size"},
        {"zero bins", withHeader([](ModelHeader& h) { h.binCount = 0; }), "bin count out of range"},
        {"too many bins", withHeader([](ModelHeader& h) { h.binCount = 10; }), "bin count out of range"},
        {"negative latency", withHeader([](ModelHeader& h) { h.latency = -1; }), "latency out of range"},
        {"normalising without a time constant",
         withHeader(
             [](ModelHeader& h)
             {
                 // The time constant is set to zero together with normalising, the setting that
                 // makes use of it.
                 h.normalise = 1;
                 h.levelTimeConstant = 0.0f;
             }),
         "level time constant out of range"},
        {"infinite input gain", withHeader([](ModelHeader& h) { h.inputGain = INFINITY; }), "input gain not finite"},
        {"negative layer count",
         damaged([](Bytes& b, ModelFileWriter& w) { patch<int32_t>(b, w.offset("layerCount"), -1); }),
         "layer count -1 out of range"},
        {"data after the model", damaged([](Bytes& b, ModelFileWriter&) { b.resize(b.size() + (1 << 20), 0); }),
         "1048576 bytes after the model"},
        {"too many layers",
         damaged([](Bytes& b, ModelFileWriter& w) { patch<int32_t>(b, w.offset("layerCount"), 1 << 30); }),
         "layer count 1073741824 out of range"},
        {"huge name length",
         damaged([](Bytes& b, ModelFileWriter& w) { patch<int32_t>(b, w.offset("elu"), 0x7fffffff); }),
         "layer name length 2147483647 out of range"},
        {"negative name length", damaged([](Bytes& b, ModelFileWriter& w) { patch<int32_t>(b, w.offset("elu"), -5); }),
         "layer name length -5 out of range"},
        {"type code 1", damaged([](Bytes& b, ModelFileWriter& w) { patch<int16_t>(b, w.offset("elu.type"), 1); }),
         "unknown layer type 1"},
        {"type code 17", damaged([](Bytes& b, ModelFileWriter& w) { patch<int16_t>(b, w.offset("elu.type"), 17); }),
         "unknown layer type 17"},
        {"negative rank", damaged([](Bytes& b, ModelFileWriter& w) { b[w.offset("conv.weights")] = 0xff; }),
         "convolution weights: tensor rank -1 out of range"},
        {"huge extents",
         damaged(
             [](Bytes& b, ModelFileWriter& w)
             {
                 // The extents follow the one-byte rank, at 1, 5, 9 and 13 bytes past the offset.
                 // Their product is 2^80, which no 64-bit count can hold, so the size must be
                 // refused without relying on a wrapped product.
                 for (int i = 0; i < 4; ++i)
                     patch<int32_t>(b, w.offset("conv.weights") + 1 + 4 * static_cast<size_t>(i), 1 << 20);
             }),
         "convolution weights: tensor too large"},
        {"negative extent",
         damaged([](Bytes& b, ModelFileWriter& w) { patch<int32_t>(b, w.offset("conv.weights") + 1, -2); }),
         "convolution weights: negative tensor extent"},
        {"extents that claim more values than the file holds",
         damaged([](Bytes& b, ModelFileWriter& w) { patch<int32_t>(b, w.offset("dense.weights") + 1, 4000); }),
         "dense weights: tensor values cut short"},
        {"unknown predecessor", [] { return ModelFileWriter(header()).plain("relu", 4, "nowhere").finish("relu"); },
         "unknown layer \"nowhere\""},
        {"unknown output predecessor", [] { return ModelFileWriter(header()).finish("nowhere"); },
         "unknown layer \"nowhere\""},
        {"predecessor named later",
         [] { return ModelFileWriter(header()).plain("a", 4, "b").plain("b", 4, "input").finish("a"); },
         "unknown layer \"b\""},
        {"output as a predecessor", [] { return ModelFileWriter(header()).plain("a", 4, "output").finish("a"); },
         "unknown layer \"output\""},
        {"repeated name",
         [] { return ModelFileWriter(header()).plain("a", 4, "input").plain("a", 6, "a").finish("a"); },
         "layer name \"a\" used twice"},
        {"record named input", [] { return ModelFileWriter(header()).plain("input", 4, "input").finish("input"); },
         "layer name \"input\" used twice"},
        {"zero time stride", damaged([](Bytes& b, ModelFileWriter& w) { b[w.offset("conv.strides")] = 0; }),
         "layer \"conv\": stride, dilation or offset out of range"},
        {"negative frequency stride",
         damaged([](Bytes& b, ModelFileWriter& w) { b[w.offset("up.strides") + 1] = 0xfe; }),
         "layer \"up\": stride, dilation or offset out of range"},
        {"zero dilation", damaged([](Bytes& b, ModelFileWriter& w) { b[w.offset("conv.strides") + 2] = 0; }),
         "layer \"conv\": stride, dilation or offset out of range"},
        {"negative time offset", damaged([](Bytes& b, ModelFileWriter& w) { b[w.offset("conv.strides") + 4] = 0x80; }),
         "layer \"conv\": stride, dilation or offset out of range"},
        {"frequency stride wider than the frame",
         damaged([](Bytes& b, ModelFileWriter& w) { b[w.offset("conv.strides") + 1] = 9; }),
         "layer \"conv\": frequency stride wider than its input"},
        {"zero-length kernel",
         [] {
             // The tensor has four axes but no time taps. An empty axis is reported with the same
             // reason as a wrong rank.
             return ModelFileWriter(header())
                 .conv("c", "input", TensorValues::filled({0, 1, 2, 2}, 0.0f), {})
                 .finish("c");
         },
         "layer \"c\": weights are not a 4-axis kernel"},
        {"kernel for other channels",
         [] {
             // The third extent is the number of input channels, 3 here against the 2 of the
             // header.
             return ModelFileWriter(header())
                 .conv("c", "input", TensorValues::filled({1, 1, 3, 2}, 0.0f), {})
                 .finish("c");
         },
         "layer \"c\": kernel takes 3 channels, gets 2"},
        {"bias of the wrong length",
         []
         {
             // The kernel itself fits and gives 2 output channels, so the bias of 3 values is the
             // only mismatch.
             return ModelFileWriter(header())
                 .conv("c", "input", TensorValues::filled({1, 1, 2, 2}, 0.0f), TensorValues::filled({3}, 0.0f))
                 .finish("c");
         },
         "layer \"c\": bias does not match the output channels"},
        {"transposed kernel for other channels",
         []
         {
             // In a transposed kernel the input channels come last, so the 5 is what has to agree
             // with the 2 channels arriving.
             return ModelFileWriter(header())
                 .transposedConv("t", "input", TensorValues::filled({1, 1, 2, 5}, 0.0f), {})
                 .finish("t");
         },
         "layer \"t\": kernel takes 5 channels, gets 2"},
        {"norm vectors for other channels",
         []
         {
             // Both vectors have length 3 and agree with each other, so only a comparison with the
             // layer's input can refuse them.
             return ModelFileWriter(header())
                 .norm("n", "input", TensorValues::filled({3}, 0.0f), TensorValues::filled({3}, 1.0f))
                 .finish("n");
         },
         "layer \"n\": vectors do not match the channels"},
        {"dense weights of another width",
         [] {
             // The channels fit, but the weights are made for width 4 and the input has 8 bins.
             return ModelFileWriter(header()).dense("d", "input", TensorValues::filled({4, 4, 2}, 0.0f)).finish("d");
         },
         "layer \"d\": weights are not width x width x channels"},
        {"fixation of another size",
         []
         {
             // Only the first tensor is wrong, and the second has the right 8 x 2, so checking one
             // of them would not be enough.
             return ModelFileWriter(header())
                 .fixation("f", "input", TensorValues::filled({8, 1}, 1.0f), TensorValues::filled({8, 2}, 0.0f))
                 .finish("f");
         },
         "layer \"f\": tensors do not match width x channels"},
        {"empty time kernel",
         []
         {
             // The frequency kernel is valid, so the empty time kernel alone must cause the
             // refusal.
             return ModelFileWriter(header())
                 .separable("s", "input", TensorValues::filled({0}, 0.0f), TensorValues::filled({1}, 1.0f))
                 .finish("s");
         },
         "layer \"s\": kernel length out of range"},
        {"zero history", [] { return ModelFileWriter(header()).preNorm("p", "input", 0).finish("p"); },
         "layer \"p\": history length out of range"},
        {"concatenation of different widths",
         []
         {
             // The stride of 2 leaves 4 positions, while the input still has 8. Only channels may
             // differ between joined inputs.
             return ModelFileWriter(header())
                 .conv("half", "input", TensorValues::filled({1, 1, 2, 2}, 0.0f), {}, {1, 2, 1, 1, 0})
                 .concat("j", {"half", "input"})
                 .finish("j");
         },
         "concatenation inputs differ in width"},
        {"concatenation of one input twice",
         [] {
             return ModelFileWriter(header()).concat("j", {"input", "input"}).finish("j");
         },
         "concatenation input \"input\" named twice"},
        {"output narrower than the bins",
         []
         {
             // The graph is consistent in itself. Only the comparison with the header's 8 bins
             // finds that half of them are absent.
             return ModelFileWriter(header())
                 .conv("half", "input", TensorValues::filled({1, 1, 2, 2}, 0.0f), {}, {1, 2, 1, 1, 0})
                 .finish("half");
         },
         "output of \"half\" is 4 x 2, not bins x output channels"},
        {"non-finite slope",
         [] { return ModelFileWriter(header()).leakyRelu("l", "input", std::nanf("")).finish("l"); },
         "slope not finite"},
        {"dilation that outgrows the cap",
         []
         {
             // 127 is the largest signed byte. The kernel spans 126 * 127 + 1 = 16003 frames of
             // history, far more than the file size suggests, so the limit has to count what the
             // layer would hold in memory.
             return ModelFileWriter(header())
                 .conv("c", "input", TensorValues::filled({127, 127, 2, 2}, 0.0f), {}, {1, 1, 127, 127, 0})
                 .finish("c");
         },
         "layer \"c\": model too large"},
        {"widening that outgrows the cap from a tiny file",
         []
         {
             // The widths multiply: 8 * 127 = 1016, then 129032, then 16387064 positions, from
             // kernels of four values each. The first two layers are accepted and the third breaks
             // the limit, so the size must be followed through the graph.
             const auto w = TensorValues::filled({1, 1, 2, 2}, 0.0f);
             return ModelFileWriter(header())
                 .transposedConv("t1", "input", w, {}, {1, 127, 1, 1, 0})
                 .transposedConv("t2", "t1", w, {}, {1, 127, 1, 1, 0})
                 .transposedConv("t3", "t2", w, {}, {1, 127, 1, 1, 0})
                 .finish("t3");
         },
         "layer \"t3\": model too large"},
        {"time stride 2 widening to the output",
         []
         {
             // The shape is right, but each input frame would give two output frames, and the
             // output needs one for one.
             return ModelFileWriter(header())
                 .transposedConv("t", "input", TensorValues::filled({1, 1, 2, 2}, 0.0f), {}, {2, 1, 1, 1, 0})
                 .finish("t");
         },
         "output of \"t\" gives 2 frames for 1 input frames"},
        {"time stride 2 narrowing to the output",
         []
         {
             // The reverse case: only every second input frame gives an output, which the message
             // states as 1 frame for 2.
             return ModelFileWriter(header())
                 .conv("c", "input", TensorValues::filled({1, 1, 2, 2}, 0.0f), {}, {2, 1, 1, 1, 0})
                 .finish("c");
         },
         "output of \"c\" gives 1 frames for 2 input frames"},
        {"concatenation of two frame rates",
         []
         {
             // Halving and then multiplying by four leaves 2 frames per input frame against 1 from
             // the input itself. The widths are equal at 8, so only the rates can tell the two
             // apart.
             return ModelFileWriter(header())
                 .conv("down", "input", TensorValues::filled({1, 1, 2, 2}, 0.0f), {}, {2, 1, 1, 1, 0})
                 .transposedConv("up", "down", TensorValues::filled({1, 1, 2, 2}, 0.0f), {}, {4, 1, 1, 1, 0})
                 .concat("join", {"up", "input"})
                 .finish("join");
         },
         "concatenation inputs differ in frame rate"},
        {"mask bias of 3e38",
         []
         {
             // 3e38 still fits a float, so a test for finite values lets it pass and a limit on
             // the size of the value has to refuse it.
             return ModelFileWriter(header())
                 .conv("c", "input", TensorValues::filled({1, 1, 2, 2}, 0.0f), TensorValues::filled({2}, 3e38f))
                 .finish("c");
         },
         "convolution bias: tensor value out of range"},
        // Each is in range alone; together they would hold minutes of audio at every stream rate.
        {"a long latency of long frames at a low rate",
         withHeader(
             [](ModelHeader& h)
             {
                 // The hop stays a quarter of the frame, so that check passes. The delay is (4096
                 // * 4096 + 16384) / 12000, about 1399.5 s, which the message rounds to 1400.
                 h.sampleRate = 12000.0;
                 h.frameSize = 16384;
                 h.hopSize = 4096;
                 h.latency = 4096;
             }),
         "latency and frame size delay by 1400 s at the model's rate"},
        // Small in memory, but work far beyond real time at 12,000 frames a second.
        {"a history summed again every frame",
         [] { return ModelFileWriter(header()).preNorm("p", "input", 3000000).finish("p"); },
         "layer \"p\": model takes too much work per second of audio"},
        {"a dilated kernel of many channels",
         []
         {
             // The outer layers only widen 2 channels to 16 and bring them back, so that the graph
             // fits the header. The middle one has just 1024 weights but applies them at each
             // position of each frame, and it is the layer named in the reason.
             return ModelFileWriter(header())
                 .conv("wide", "input", TensorValues::filled({1, 1, 2, 16}, 0.0f), {})
                 .conv("d", "wide", TensorValues::filled({2, 2, 16, 16}, 0.0f), {}, {1, 1, 60, 60, 0})
                 .conv("out", "d", TensorValues::filled({1, 1, 16, 2}, 0.0f), {})
                 .finish("out");
         },
         "layer \"d\": model takes too much work per second of audio"},
        {"input gain of 1e30 dB", withHeader([](ModelHeader& h) { h.inputGain = 1e30f; }), "input gain out of range"},
        {"level time constant of a day",
         withHeader(
             [](ModelHeader& h)
             {
                 // A day is finite and positive, so only an upper limit can refuse it.
                 h.normalise = 1;
                 h.levelTimeConstant = 86400.0f;
             }),
         "level time constant out of range"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh model for each case keeps one refusal from hiding what the next leaves behind.
        NeuralModel model;
        ASSERT_FALSE(model.loadModel(ModelFileWriter::toStream(c.make())));
        EXPECT_EQ(model.getLoadFailureReason(), c.reason);
        expectCleanFailure(model);
    }
}

TEST(ModelFileValidation, AFailedReloadDropsTheOldModelWhole)
{
    NeuralModel model;
    ASSERT_TRUE(model.loadModel(ModelFileWriter::toStream(fullWriter().finish("sigmoid"))));
    // Taken before the failed load, so the copy has to keep the layers alive by itself once the
    // model drops them.
    NeuralModel copy = model;
    // The file is well formed up to a layer whose predecessor "x" does not exist, so loading fails
    // while the graph is being built.
    ASSERT_FALSE(model.loadModel(ModelFileWriter::toStream(ModelFileWriter(header()).plain("a", 4, "x").finish("a"))));
    expectCleanFailure(model);
    // The old graph, still held by a copy, is intact and still runs.
    EXPECT_EQ(copy.m_layers.size(), 14u);
    // The copy has not run before, so this first call only fills the history of its separable
    // layer and the next one gives the frame.
    copy.process(Signal32(2, 9, 1.0f));
    EXPECT_EQ(copy.process(Signal32(2, 9, 1.0f)).size(), 1u);
}

TEST(ModelFileValidation, TheFuzzSeedsReachTheLayersTheyAreMeantFor)
{
    // The seeds sit beside the test data: tests/fuzz/corpus instead of tests/data.
    std::string folder = zelvane::test::testDataFolder();
    // Cuts the last part off the data folder, so tests/data becomes tests, and goes on from there
    // to the seeds.
    folder = folder.substr(0, folder.rfind('/')) + "/fuzz/corpus/NeuralModel/";
    // The flag says whether the seed must load. Both directions are checked: a refused seed ends
    // in the loader and never reaches the layers, and a damaged one that loads no longer exercises
    // the refusal.
    const std::pair<const char*, bool> seeds[] = {
        {"identity", true},
        {"relu_sigmoid", true},
        {"delay", true},
        {"version4096", true},
        {"dilated", true},
        {"normalised", true},
        {"full", true},
        {"strided", true},
        {"truncated", false},
        {"negative_rank", false},
        {"unknown_predecessor", false},
        {"slow_rate_scaled_frame", true},
        {"long_latency_low_rate", false},
        {"long_history", false},
        {"dilated_many_channels", false},
    };
    for (const auto& [name, loads] : seeds)
    {
        SCOPED_TRACE(name);
        NeuralModel model;
        EXPECT_EQ(model.loadModel(velmor::files::File(folder + name + ".rna")), loads) << model.getLoadFailureReason();
    }
    // A result of false does not tell why a file was refused. Comparing the reason for one seed
    // shows that it was opened and read as far as the damaged rank.
    NeuralModel model;
    model.loadModel(velmor::files::File(folder + "negative_rank.rna"));
    EXPECT_EQ(model.getLoadFailureReason(), "convolution weights: tensor rank -1 out of range");
}
