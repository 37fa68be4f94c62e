#include "dsp/restoration/BinSmoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using velmor::audio::Signal32;

namespace bin_smoothing_test
{
/** The convolution written out: every output's products added in tap order, the end values
    continued beyond the edges. */
std::vector<float> plainSmoothed(const float* in, int n, const std::vector<float>& kernel)
{
    const int taps = static_cast<int>(kernel.size());
    const int centre = (taps - 1) / 2;
    std::vector<float> out(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
    {
        float sum = 0.0f;
        for (int m = 0; m < taps; ++m)
            sum += kernel[static_cast<size_t>(m)] * in[std::clamp(j + centre - m, 0, n - 1)];
        out[static_cast<size_t>(j)] = sum;
    }
    return out;
}
} // namespace bin_smoothing_test

/** The smoothing gives the plain convolution's values to the last bit, for kernels shorter and
    longer than the row, of even and odd length, and rows longer than a run of outputs. */
TEST(BinSmoothing, SmoothedAcrossBinsIsThePlainConvolutionToTheLastBit)
{
    struct Case
    {
        int bins;
        int taps;
    };
    const Case cases[] = {{8193, 256}, {4097, 255}, {1300, 3}, {600, 1}, {100, 256}, {40, 39}, {5, 8}, {1, 4}, {7, 0}};
    std::mt19937 random(17);
    std::uniform_real_distribution<float> level(0.0f, 2.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE("bins " + std::to_string(c.bins) + ", taps " + std::to_string(c.taps));
        Signal32 x(2, c.bins);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.bins; ++i)
                x.getWritePointer(ch)[i] = level(random);
        const std::vector<float> kernel = c.taps > 0 ? velmor::audio::normalisedHann(c.taps) : std::vector<float>();
        Signal32 out;
        velmor::audio::smoothedAcrossBins(x, kernel, out);
        ASSERT_EQ(out.getNumChannels(), 2);
        ASSERT_EQ(out.getNumSamples(), c.bins);
        for (int ch = 0; ch < 2; ++ch)
        {
            const std::vector<float> expected = bin_smoothing_test::plainSmoothed(x.getReadPointer(ch), c.bins, kernel);
            const std::vector<float> got(out.getReadPointer(ch), out.getReadPointer(ch) + c.bins);
            EXPECT_EQ(got, expected) << "channel " << ch;
        }
    }
}
