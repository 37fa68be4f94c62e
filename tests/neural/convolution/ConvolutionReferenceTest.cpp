/*
 * Checks streaming convolution layers against plain loops that compute the same result from the
 * whole input at once. Kernels and frames come from generators with fixed seeds, a reference turns
 * them into expected frames, and the layer then gets the input through push while a Collector
 * behind it records what comes out. Where expectTwiceAlike drives the layer, frames go in singly
 * and the stream is replayed after a reset, so history left over from the first pass shows up as a
 * mismatch. One test instead uses a successor that reports itself as output, to check how waiting
 * frames are released.
 */
#include "neural/convolution/ConvLayer.h"
#include "neural/convolution/SeparableChannelConvLayer.h"
#include "neural/convolution/TransposedConvLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace velmor::neural;

namespace
{
/** Keeps every frame it is given and never counts as the model's output. */
class Collector : public BaseLayer
{
public:
    Collector() : BaseLayer(LayerType::output) {}
    bool push(const Tensor<float>& frames, BaseLayer*) override
    {
        // A push may carry several frames on the first axis. Each is stored as its own flat
        // vector, so a batch and a series of single pushes compare alike.
        for (int f = 0; f < frames.getExtent(0); ++f)
        {
            const int size = frames.getExtent(1) * frames.getExtent(2);
            received.emplace_back(frames.getData() + f * size, frames.getData() + (f + 1) * size);
        }
        // The layers hand this result back from their own push, which expectTwiceAlike checks.
        return false;
    }
    // Counts the calls that arrive instead of a frame, which ConvLayer makes for inputs its time
    // stride skips.
    void triggerForward() override { ++triggers; }
    std::vector<std::vector<float>> received;
    int triggers = 0;
};

// Values are drawn in storage order from the caller's generator, so adding or reordering draws in
// a test changes all data drawn later.
Tensor<float> randomTensor(std::vector<int> shape, std::mt19937& random)
{
    Tensor<float> t(shape);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int i = 0; i < t.getNumElements(); ++i)
        t.getData()[i] = d(random);
    return t;
}

using Frames = std::vector<std::vector<float>>;

Frames randomFrames(int count, int size, std::mt19937& random)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    Frames frames(static_cast<size_t>(count), std::vector<float>(static_cast<size_t>(size)));
    for (auto& f : frames)
        for (auto& v : f)
            v = d(random);
    return frames;
}

// The copy goes by the length of values, which must therefore equal width times channels.
Tensor<float> toTensor(const std::vector<float>& values, int width, int channels)
{
    Tensor<float> t({1, width, channels});
    std::copy(values.begin(), values.end(), t.getData());
    return t;
}

// The size checks come first because an ASSERT leaves this helper at once, before an index could
// run past the shorter list.
void expectFramesNear(const Frames& actual, const Frames& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t f = 0; f < actual.size(); ++f)
    {
        ASSERT_EQ(actual[f].size(), expected[f].size()) << "frame " << f;
        for (size_t i = 0; i < actual[f].size(); ++i)
            ASSERT_NEAR(actual[f][i], expected[f][i], 1e-4f) << "frame " << f << " element " << i;
    }
}

/** Streams the input through the layer twice, the second time after a reset (a restarted
    stream gives the same outputs), and compares what arrives; the triggers seen per pass. */
void expectTwiceAlike(BaseLayer& layer, const Frames& input, int width, int channels, const Frames& expected,
                      int expectedTriggers = -1)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE("pass " + std::to_string(pass));
        Collector collector;
        // The list is replaced, not extended, because the collector of the previous pass no longer
        // exists.
        layer.getSuccessors() = {&collector};
        for (const auto& frame : input)
            EXPECT_FALSE(layer.push(toTensor(frame, width, channels), nullptr));
        expectFramesNear(collector.received, expected);
        // A negative count means the caller has no expectation for triggers.
        if (expectedTriggers >= 0)
        {
            EXPECT_EQ(collector.triggers, expectedTriggers);
        }
        // The references take input before the stream as zero, so the second pass matches only if
        // reset clears the history.
        layer.reset();
    }
}

/** The whole stream at once, straight from the definition: output frame n is the kernel over
    input frames n - kt + 1 .. n (zero before the stream), centred on position o s + s - 1. */
Frames referenceConv(const Frames& x, int width, int cin, const Tensor<float>& w, const Tensor<float>& bias,
                     const ConvolutionSettings& s, int& skipped)
{
    const int kt = w.getExtent(0), kf = w.getExtent(1), cout = w.getExtent(3);
    // Integer division drops a partial last group: width 9 with stride 2 gives 4 outputs, centred
    // on inputs 1, 3, 5 and 7.
    const int outWidth = width / s.frequencyStride;
    // Output channels vary fastest: with a {3, 3, 2, 3} kernel, W(1, 2, 1, 0) reads element ((1 *
    // 3 + 2) * 2 + 1) * 3 = 33.
    auto W = [&](int t, int j, int c, int o) { return w.getData()[((t * kf + j) * cin + c) * cout + o]; };
    Frames y;
    skipped = 0;
    for (int n = 0; n < static_cast<int>(x.size()); ++n)
    {
        // The first output comes at the offset, then one per stride. With 13 frames, stride 2 and
        // offset 1, frames 1, 3, 5, 7, 9 and 11 answer and 7 are skipped.
        if (n < s.timeOffset || (n - s.timeOffset) % s.timeStride != 0)
        {
            ++skipped;
            continue;
        }
        std::vector<float> out(static_cast<size_t>(outWidth * cout), 0.0f);
        for (int o = 0; o < outWidth; ++o)
            for (int co = 0; co < cout; ++co)
            {
                double sum = bias.getNumElements() > 0 ? bias.getData()[co] : 0.0;
                // The centre is the last input of the group that output o covers: stride 3 puts
                // output 1 on input 5.
                const int p = o * s.frequencyStride + s.frequencyStride - 1;
                for (int t = 0; t < kt; ++t)
                {
                    // The last tap weighs the current frame. With kt 3 and n 0, m runs over -2, -1
                    // and 0, so one tap contributes.
                    const int m = n - (kt - 1) + t;
                    if (m < 0)
                        continue;
                    for (int j = 0; j < kf; ++j)
                    {
                        // An even kernel reaches one further down than up: kf 4 around p = 2
                        // covers 0 to 3. Positions outside the frame count as zero.
                        const int q = p - kf / 2 + j;
                        if (q < 0 || q >= width)
                            continue;
                        for (int c = 0; c < cin; ++c)
                            sum += W(t, j, c, co) * x[static_cast<size_t>(m)][static_cast<size_t>(q * cin + c)];
                    }
                }
                out[static_cast<size_t>(o * cout + co)] = static_cast<float>(sum);
            }
        y.push_back(out);
    }
    return y;
}

/** Output time T gathers input frame n through tap t where T = n A + t, and input position i
    through tap j onto position i B + min(kf, B) - 1 - kf / 2 + j; times below E never leave. */
Frames referenceTransposed(const Frames& x, int width, int cin, const Tensor<float>& w, const Tensor<float>& bias,
                           const ConvolutionSettings& s)
{
    // The channel axes are swapped compared with referenceConv: outputs come third and inputs
    // last.
    const int kt = w.getExtent(0), kf = w.getExtent(1), cout = w.getExtent(2);
    const int a = s.timeStride, b = s.frequencyStride;
    const int outWidth = width * b;
    const int times = static_cast<int>(x.size()) * a;
    Frames y(static_cast<size_t>(times), std::vector<float>(static_cast<size_t>(outWidth * cout), 0.0f));
    for (int n = 0; n < static_cast<int>(x.size()); ++n)
        for (int t = 0; t < kt; ++t)
        {
            // Times past the stride of the last input are dropped. With 9 inputs, stride 2 and 4
            // taps, the last input reaches times 16 to 19, but only 0 to 17 exist.
            const int T = n * a + t;
            if (T >= times)
                continue;
            for (int i = 0; i < width; ++i)
                for (int j = 0; j < kf; ++j)
                {
                    // With b 2 and kf 4 the shift is 2 - 1 - 2 = -1, so input 0 reaches positions
                    // -1 to 2 and the first falls away.
                    const int q = i * b + std::min(kf, b) - 1 - kf / 2 + j;
                    if (q < 0 || q >= outWidth)
                        continue;
                    for (int o = 0; o < cout; ++o)
                        for (int c = 0; c < cin; ++c)
                            y[static_cast<size_t>(T)][static_cast<size_t>(q * cout + o)] +=
                                w.getData()[((t * kf + j) * cout + o) * cin + c] *
                                x[static_cast<size_t>(n)][static_cast<size_t>(i * cin + c)];
                }
        }
    Frames emitted;
    for (int T = s.timeOffset; T < times; ++T)
    {
        auto frame = y[static_cast<size_t>(T)];
        // The bias goes in once per output, after the sums are complete. Inside the loops above,
        // positions reached by several taps would collect it repeatedly.
        if (bias.getNumElements() > 0)
            for (int q = 0; q < outWidth; ++q)
                for (int o = 0; o < cout; ++o)
                    frame[static_cast<size_t>(q * cout + o)] += bias.getData()[o];
        emitted.push_back(frame);
    }
    return emitted;
}

// Both case tables fill this by position, so the field order must not change. The width is that of
// the input.
struct ConvCase
{
    int kt, kf, cin, cout, timeStride, frequencyStride, timeOffset, width;
    bool bias;
};

// The bias flag is not printed, so cases that differ only in it would read the same in a trace.
std::string describe(const ConvCase& c)
{
    return "kt " + std::to_string(c.kt) + " kf " + std::to_string(c.kf) + " cin " + std::to_string(c.cin) + " cout " +
           std::to_string(c.cout) + " strides " + std::to_string(c.timeStride) + "/" +
           std::to_string(c.frequencyStride) + " offset " + std::to_string(c.timeOffset) + " width " +
           std::to_string(c.width);
}

// The table mixes odd and even kernels, strides wider than the kernel, and widths the stride does
// not divide, such as 7 with stride 4, which leaves a single output.
const ConvCase convCases[] = {
    {1, 1, 1, 1, 1, 1, 0, 4, false}, {3, 1, 1, 1, 1, 1, 0, 4, false}, {1, 3, 1, 1, 1, 1, 0, 8, true},
    {3, 3, 2, 3, 1, 1, 0, 8, true},  {2, 5, 3, 2, 1, 2, 0, 9, true},  {3, 3, 1, 2, 2, 1, 1, 6, false},
    {4, 4, 2, 2, 3, 3, 2, 10, true}, {1, 3, 1, 1, 1, 2, 0, 8, false}, {2, 2, 2, 1, 2, 4, 0, 7, true},
    {5, 7, 3, 4, 1, 1, 4, 12, true}, {3, 6, 2, 2, 1, 5, 0, 16, true}, {1, 1, 4, 4, 1, 16, 0, 16, true},
};
} // namespace

TEST(ConvolutionReference, ConvLayerMatchesTheDirectDefinition)
{
    std::mt19937 random(11);
    for (const auto& c : convCases)
    {
        SCOPED_TRACE(describe(c));
        const auto weights = randomTensor({c.kt, c.kf, c.cin, c.cout}, random);
        const auto bias = c.bias ? randomTensor({c.cout}, random) : Tensor<float>();
        // The third and fourth settings stay at 1, since the reference has no term for them.
        const ConvolutionSettings settings{c.timeStride, c.frequencyStride, 1, 1, c.timeOffset};
        const auto input = randomFrames(13, c.width * c.cin, random);
        int skipped = 0;
        const auto expected = referenceConv(input, c.width, c.cin, weights, bias, settings, skipped);

        ConvLayer layer(weights, bias, settings);
        // Each input that yields no frame must reach the collector as exactly one trigger, so the
        // reference's skip count is the expected number.
        expectTwiceAlike(layer, input, c.width, c.cin, expected, skipped);
    }
}

TEST(ConvolutionReference, ConvLayerTakesSeveralFramesInOnePush)
{
    std::mt19937 random(5);
    const auto weights = randomTensor({3, 3, 2, 2}, random);
    // Stride 2 with offset 1 lets frames 1, 3 and 5 of the six answer, so one push has to pass on
    // three results.
    const ConvolutionSettings settings{2, 1, 1, 1, 1};
    const auto input = randomFrames(6, 8 * 2, random);
    Tensor<float> batch({6, 8, 2});
    // A frame holds 8 * 2 = 16 values, so frame f starts at element f * 16.
    for (size_t f = 0; f < input.size(); ++f)
        std::copy(input[f].begin(), input[f].end(), batch.getData() + f * 16);
    int skipped = 0;
    const auto expected = referenceConv(input, 8, 2, weights, Tensor<float>(), settings, skipped);
    ConvLayer layer(weights, Tensor<float>(), settings);
    Collector collector;
    layer.addSuccessor(&collector);
    layer.push(batch, nullptr);
    expectFramesNear(collector.received, expected);
}

TEST(ConvolutionReference, TransposedConvLayerMatchesTheDirectDefinition)
{
    const ConvCase cases[] = {
        {1, 1, 1, 1, 1, 1, 0, 4, false}, {1, 4, 1, 1, 1, 2, 0, 4, true},  {3, 3, 2, 3, 1, 1, 0, 5, true},
        {2, 4, 2, 2, 2, 2, 0, 4, true},  {1, 2, 1, 2, 2, 1, 1, 3, false}, {4, 5, 3, 2, 2, 3, 1, 4, true},
        {2, 1, 2, 1, 3, 1, 2, 6, true},  {3, 6, 2, 2, 1, 4, 0, 3, false},
    };
    std::mt19937 random(23);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(describe(c));
        const auto weights = randomTensor({c.kt, c.kf, c.cout, c.cin}, random);
        const auto bias = c.bias ? randomTensor({c.cout}, random) : Tensor<float>();
        const ConvolutionSettings settings{c.timeStride, c.frequencyStride, 1, 1, c.timeOffset};
        const auto input = randomFrames(9, c.width * c.cin, random);
        const auto expected = referenceTransposed(input, c.width, c.cin, weights, bias, settings);
        TransposedConvLayer layer(weights, bias, settings);
        // The helper never calls triggerForward, so with a collector that returns false the layer
        // must release all its finished frames within the pushes.
        expectTwiceAlike(layer, input, c.width, c.cin, expected);
    }
}

TEST(ConvolutionReference, TransposedConvWithTimeStrideReleasesOneFramePerOutputReached)
{
    // A = 2, E = 1: the first input emits only its second frame, later ones two each; with a
    // successor that counts as output, one frame goes on per push and the rest wait.
    Tensor<float> weights({1, 1, 1, 1});
    weights.getData()[0] = 1.0f;
    TransposedConvLayer layer(weights, Tensor<float>(), {2, 1, 1, 1, 1});
    // Returning true tells the layer that an output was reached, which makes it hold back its
    // remaining frames.
    struct Output : BaseLayer
    {
        Output() : BaseLayer(LayerType::output) {}
        bool push(const Tensor<float>&, BaseLayer*) override
        {
            ++count;
            return true;
        }
        int count = 0;
    } output;
    layer.addSuccessor(&output);
    Tensor<float> x({1, 1, 1});
    x.getData()[0] = 1.0f;
    EXPECT_TRUE(layer.push(x, nullptr));
    EXPECT_EQ(output.count, 1);
    // This input completes times 2 and 3. Time 2 goes out now and time 3 waits for the trigger
    // below.
    EXPECT_TRUE(layer.push(x, nullptr));
    EXPECT_EQ(output.count, 2);
    layer.triggerForward();
    EXPECT_EQ(output.count, 3);
    layer.triggerForward();
    EXPECT_EQ(output.count, 3) << "queue empty";
}

TEST(ConvolutionReference, SeparableLayerFiltersTimeThenFrequency)
{
    std::mt19937 random(3);
    for (int nt : {1, 2, 3, 4})
        for (int nf : {1, 2, 3, 5})
        {
            SCOPED_TRACE("nt " + std::to_string(nt) + " nf " + std::to_string(nf));
            const auto timeKernel = randomTensor({nt}, random);
            const auto frequencyKernel = randomTensor({nf}, random);
            const int width = 6, channels = 2;
            const auto input = randomFrames(7, width * channels, random);
            Frames expected;
            for (int n = 0; n < 7; ++n)
            {
                // Early frames give no output: one is withheld for 3 or 4 taps, and none for 1 or
                // 2.
                if (n < (nt + 1) / 2 - 1)
                    continue;
                std::vector<float> y(static_cast<size_t>(width * channels), 0.0f);
                for (int i = 0; i < nt; ++i)
                {
                    // The last tap weighs the current frame and the others run back from the one
                    // before: with nt 3, taps 0, 1 and 2 read n - 1, n - 2 and n.
                    const int m = i == nt - 1 ? n : n - 1 - i;
                    if (m < 0)
                        continue;
                    for (size_t e = 0; e < y.size(); ++e)
                        y[e] += timeKernel.getData()[i] * input[static_cast<size_t>(m)][e];
                }
                // The result needs its own buffer, because neighbouring positions still read the
                // time-filtered values.
                std::vector<float> out(y.size(), 0.0f);
                const int h = (nf - 1) / 2;
                for (int f = 0; f < width; ++f)
                    for (int j = 0; j < nf; ++j)
                    {
                        // The kernel runs against the frequency axis: with nf 3, taps 0, 1 and 2
                        // read f + 1, f and f - 1. With nf 2 they read f and f - 1.
                        const int g = f + h - j;
                        if (g >= 0 && g < width)
                            for (int c = 0; c < channels; ++c)
                                out[static_cast<size_t>(f * channels + c)] +=
                                    frequencyKernel.getData()[j] * y[static_cast<size_t>(g * channels + c)];
                    }
                expected.push_back(out);
            }
            SeparableChannelConvLayer layer(timeKernel, frequencyKernel);
            expectTwiceAlike(layer, input, width, channels, expected);
        }
}
