/*
 * Checks a sliding maximum or minimum against a brute-force search. Random samples pass through in
 * blocks of random length, and each output must equal the extreme of the window that ends there,
 * so the history has to survive the block edges. The last test shows that a reset drops this
 * history.
 */
#include "dsp/dynamics/PeakHold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace zelvane::test
{
namespace
{
using velmor::audio::PeakHold;

// The window counts the current sample, so a window of 1 must return the input itself.
struct HoldCase
{
    int window;
    PeakHold::Mode mode;
    int longestBlock;
};

class PeakHoldWindows : public ::testing::TestWithParam<HoldCase>
{
};

// Against the plain definition: the extreme of the current sample and the window - 1 before it
// (fewer at the start), across blocks of random length.
TEST_P(PeakHoldWindows, EverySampleIsTheExtremeOfItsWindow)
{
    const HoldCase c = GetParam();
    constexpr int channels = 2;
    constexpr int total = 20000;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> values(-1.0f, 1.0f);
    std::uniform_int_distribution<int> lengths(1, c.longestBlock);
    std::vector<std::vector<float>> x(channels, std::vector<float>(total));
    for (auto& channel : x)
        for (float& v : channel)
            v = values(random);

    PeakHold hold;
    hold.prepare(channels, c.window, c.mode);
    std::vector<std::vector<float>> y(channels, std::vector<float>(total));
    for (int start = 0; start < total;)
    {
        const int n = std::min(lengths(random), total - start);
        const float* in[channels] = {x[0].data() + start, x[1].data() + start};
        float* out[channels] = {y[0].data() + start, y[1].data() + start};
        hold.process(in, out, n);
        start += n;
    }
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < total; ++i)
        {
            // At sample 3 with a window of 240 the lower bound is max(0, -236) = 0, so four
            // samples are searched; from sample 239 on it is the full 240.
            const auto first = x[ch].begin() + std::max(0, i - c.window + 1);
            const auto last = x[ch].begin() + i + 1;
            const float expected =
                c.mode == PeakHold::maximum ? *std::max_element(first, last) : *std::min_element(first, last);
            // Exact equality is right here, because the extreme is one of the input samples and
            // not a computed value.
            ASSERT_EQ(y[ch][i], expected) << "channel " << ch << " sample " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(Windows, PeakHoldWindows,
                         ::testing::Values(HoldCase{1, PeakHold::maximum, 50}, HoldCase{2, PeakHold::minimum, 7},
                                           HoldCase{240, PeakHold::maximum, 1000}, HoldCase{241, PeakHold::minimum, 64},
                                           HoldCase{1441, PeakHold::maximum, 300}));

TEST(PeakHold, ResetForgetsTheHistory)
{
    PeakHold hold;
    hold.prepare(1, 8, PeakHold::maximum);
    float loud = 5.0f;
    const float* in[1] = {&loud};
    float out = 0.0f;
    float* outs[1] = {&out};
    hold.process(in, outs, 1);
    // Without the reset, 5.0 would still lie in the window of 8 and win over 0.25.
    hold.reset();
    float quiet = 0.25f;
    in[0] = &quiet;
    hold.process(in, outs, 1);
    EXPECT_EQ(out, 0.25f);
}
} // namespace
} // namespace zelvane::test
