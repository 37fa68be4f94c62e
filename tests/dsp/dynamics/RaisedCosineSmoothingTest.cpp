/*
 * Compares a streaming raised-cosine smoother with a convolution written out in double precision.
 * Random gains are cut into blocks of random length by one shared loop, which reaches the object
 * under test through a function pointer and an untyped pointer, so it can drive the smoother alone
 * or a minimum hold followed by the smoother. The object is prepared first, then given preset
 * gains where a test needs them, and then fed its blocks in order, since its history carries over
 * from one to the next.
 */
#include "dsp/dynamics/RaisedCosineSmoothing.h"
#include "dsp/dynamics/PeakHold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace zelvane::test
{
namespace
{
using velmor::audio::PeakHold;
using velmor::audio::RaisedCosineSmoothing;

using Channels = std::vector<std::vector<float>>;

Channels randomGains(int channels, int total, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> values(0.0f, 1.0f);
    Channels x(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(total)));
    for (auto& channel : x)
        for (float& v : channel)
            v = values(random);
    return x;
}

/** The taps as written, convolved directly in double precision; before the first sample the
    history holds each channel's preset gain. */
double directSmoothing(const std::vector<float>& x, int i, int taps, float preset)
{
    double sum = 0.0;
    for (int k = 0; k < taps; ++k)
    {
        // The half-sample offset makes the taps symmetric, and 2 / taps scales their sum to 1.
        // With 3 taps the raised cosines are 0.25, 1 and 0.25, which become 1/6, 2/3 and 1/6.
        const double h = (0.5 - 0.5 * std::cos(2.0 * M_PI * (k + 0.5) / taps)) * 2.0 / taps;
        sum += h * (i - k >= 0 ? x[static_cast<size_t>(i - k)] : preset);
    }
    return sum;
}

/** Blocks of random length through process, channel rows side by side; in place when asked. */
Channels runInBlocks(const Channels& x, int longestBlock, unsigned seed, bool inPlace,
                     void (*step)(void*, const float* const*, float* const*, int), void* object)
{
    const int channels = static_cast<int>(x.size());
    const int total = static_cast<int>(x[0].size());
    // In place, y starts as a copy of the input, so blocks still to come hold unprocessed gains,
    // and x stays intact for the reference.
    Channels y = inPlace ? x : Channels(x.size(), std::vector<float>(x[0].size()));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> lengths(1, longestBlock);
    std::vector<const float*> in(static_cast<size_t>(channels));
    std::vector<float*> out(static_cast<size_t>(channels));
    for (int start = 0; start < total;)
    {
        const int n = std::min(lengths(random), total - start);
        for (int c = 0; c < channels; ++c)
        {
            // Both operands are lvalues, so the conditional refers to the stored vectors and makes
            // no temporary; the pointers stay valid during the step.
            in[static_cast<size_t>(c)] = (inPlace ? y : x)[static_cast<size_t>(c)].data() + start;
            out[static_cast<size_t>(c)] = y[static_cast<size_t>(c)].data() + start;
        }
        step(object, in.data(), out.data(), n);
        start += n;
    }
    return y;
}

// Adapts the member function to the signature runInBlocks takes. The cast is unchecked, so object
// must point to a RaisedCosineSmoothing.
void smoothStep(void* object, const float* const* in, float* const* out, int n)
{
    static_cast<RaisedCosineSmoothing*>(object)->process(in, out, n);
}

struct SmoothingCase
{
    int channels;
    int taps;
    int maximumBlock;
    int longestBlock; // longer than maximumBlock: pieces
    bool inPlace;
};

class RaisedCosineSmoothingCases : public ::testing::TestWithParam<SmoothingCase>
{
};

TEST_P(RaisedCosineSmoothingCases, FollowsTheDirectConvolution)
{
    const SmoothingCase c = GetParam();
    constexpr int total = 12000;
    const Channels x = randomGains(c.channels, total, 11);
    std::vector<float> presets;
    // Each channel gets its own preset, 0.25 and 0.5 for two channels, so a history mixed up
    // between channels fails the comparison. The presets weigh on the first taps - 1 outputs only.
    for (int ch = 0; ch < c.channels; ++ch)
        presets.push_back(0.25f + 0.5f * static_cast<float>(ch) / static_cast<float>(c.channels));

    RaisedCosineSmoothing smoothing;
    smoothing.prepare(c.channels, c.taps, c.maximumBlock);
    smoothing.preset(presets);
    const Channels y = runInBlocks(x, c.longestBlock, 5, c.inPlace, smoothStep, &smoothing);
    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < total; ++i)
            ASSERT_NEAR(y[static_cast<size_t>(ch)][static_cast<size_t>(i)],
                        directSmoothing(x[static_cast<size_t>(ch)], i, c.taps, presets[static_cast<size_t>(ch)]),
                        2.0e-7)
                << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Shapes, RaisedCosineSmoothingCases,
                         ::testing::Values(SmoothingCase{1, 3, 64, 50, false}, SmoothingCase{2, 360, 1024, 1500, false},
                                           SmoothingCase{2, 361, 256, 256, true},
                                           SmoothingCase{3, 1440, 4096, 700, false},
                                           SmoothingCase{5, 97, 100, 333, true}));

// Hours of gains must not let the running sums drift away from the window they stand for.
TEST(RaisedCosineSmoothing, StaysWithTheWindowOverALongRun)
{
    constexpr int taps = 360;
    constexpr int total = 6000000;
    const Channels x = randomGains(2, total, 3);
    RaisedCosineSmoothing smoothing;
    smoothing.prepare(2, taps, 1024);
    const Channels y = runInBlocks(x, 1024, 9, false, smoothStep, &smoothing);
    // Any steady drift would be largest at the end of the run. The window lies wholly inside the
    // input here, so the preset passed to the reference has no effect.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = total - 3000; i < total; ++i)
            ASSERT_NEAR(y[static_cast<size_t>(ch)][static_cast<size_t>(i)],
                        directSmoothing(x[static_cast<size_t>(ch)], i, taps, 1.0f), 2.0e-7)
                << "channel " << ch << " sample " << i;
}

TEST(RaisedCosineSmoothing, PresetHoldsAConstantGain)
{
    RaisedCosineSmoothing smoothing;
    smoothing.prepare(2, 331, 512);
    smoothing.preset({0.5f, 0.125f});
    // Input equal to the preset keeps the window constant from the first sample, so taps that sum
    // to 1 must return it without a fade-in.
    const Channels x{std::vector<float>(400, 0.5f), std::vector<float>(400, 0.125f)};
    const Channels y = runInBlocks(x, 512, 1, false, smoothStep, &smoothing);
    for (int i = 0; i < 400; ++i)
    {
        ASSERT_NEAR(y[0][static_cast<size_t>(i)], 0.5f, 1.0e-7f) << i;
        ASSERT_NEAR(y[1][static_cast<size_t>(i)], 0.125f, 1.0e-7f) << i;
    }
}

// Puts both stages behind the single object pointer that runInBlocks passes on.
struct GainPath
{
    PeakHold hold;
    RaisedCosineSmoothing smoothing;
};

void gainPathStep(void* object, const float* const* in, float* const* out, int n)
{
    auto* path = static_cast<GainPath*>(object);
    path->hold.process(in, out, n);
    // Works in place on the held gains, so it has to come after the hold has written them.
    path->smoothing.process(out, out, n);
}

// The limiter's gain path: the smallest gain of the window that ends at the current sample, then
// the smoothing, against both written out plainly.
TEST(RaisedCosineSmoothing, HeldAndSmoothedGainsFollowTheReference)
{
    constexpr int taps = 480;
    // A gain at sample p stays in the hold through p + 480, so the 480 taps that end at p + 479 or
    // p + 480 see only held values no greater than that gain.
    constexpr int window = taps + 1;
    constexpr int total = 20000;
    const Channels x = randomGains(2, total, 21);
    GainPath path;
    path.hold.prepare(2, window, PeakHold::minimum);
    path.smoothing.prepare(2, taps, 1024);
    const Channels y = runInBlocks(x, 1024, 4, false, gainPathStep, &path);
    for (int ch = 0; ch < 2; ++ch)
    {
        const std::vector<float>& g = x[static_cast<size_t>(ch)];
        std::vector<float> held(g.size());
        for (int i = 0; i < total; ++i)
            held[static_cast<size_t>(i)] =
                *std::min_element(g.begin() + std::max(0, i - window + 1), g.begin() + i + 1);
        // With no call to preset, the reference takes 1.0 for the time before the first sample,
        // which also pins the smoother's starting history to unity gain.
        for (int i = 0; i < total; ++i)
            ASSERT_NEAR(y[static_cast<size_t>(ch)][static_cast<size_t>(i)], directSmoothing(held, i, taps, 1.0f),
                        2.0e-7)
                << "channel " << ch << " sample " << i;
    }
}
} // namespace
} // namespace zelvane::test
