/*
 * Sends stereo noise block by block through an up-conversion followed by a down-conversion, and
 * compares each output sample with a direct convolution of the input with the taps the converter
 * object reports. One object serves all twelve blocks of a run, so the comparison also covers
 * samples whose filter history lies in an earlier block.
 */
#include "dsp/dynamics/Oversampler.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvane::test
{
namespace
{
using velmor::audio::Oversampler;
using velmor::audio::Signal32;

// The limiter finds the down-converter's peaks through the round trip's taps at the input rate:
// they must give what the two converters give, sample for sample, across blocks.
TEST(Oversampler, TheRoundTripTapsGiveWhatBothConvertersGive)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int factor : {2, 3, 4})
        {
            Oversampler converters;
            converters.prepare(defaultFormat(2, rate), factor, 256);
            const std::vector<float>& taps = converters.getRoundTrip();
            const int length = static_cast<int>(taps.size());
            // The odd length puts the centre tap exactly at the delay: a delay of 20 means 41
            // taps.
            ASSERT_EQ(length, 2 * converters.getDelay() + 1);
            const Signal32 in = noise(2, 3000, 5);
            for (int start = 0; start < 3000; start += 250)
            {
                Signal32 up = converters.upsample(in.extractSection(start, 250));
                const Signal32& down = converters.downsample(up, 250);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 250; ++i)
                    {
                        double sum = 0.0;
                        for (int m = 0; m < length; ++m)
                        {
                            // The newest input meets the last tap: with 41 taps, output sample 250
                            // sums inputs 210 to 250. Negative positions are the silence before
                            // the first block.
                            const int at = start + i - (length - 1) + m;
                            if (at >= 0)
                                sum += static_cast<double>(taps[static_cast<size_t>(m)]) * in.getReadPointer(c)[at];
                        }
                        ASSERT_NEAR(down.getReadPointer(c)[i], sum, 2e-6)
                            << rate << " Hz x" << factor << ", sample " << start + i << ", channel " << c;
                    }
            }
        }
}
} // namespace
} // namespace zelvane::test
