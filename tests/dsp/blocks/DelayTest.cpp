/*
 * Drives Delay with a continuing ramp whose sample values equal their own positions, so the delay
 * in force can be read straight off the output. The run helper cuts the ramp into blocks and joins
 * channel 0 of the results, and a test changes the public delay field between two runs to see how
 * one length passes into the next. Its start counter must be carried from run to run, or the ramp
 * would jump. The last test compares an instance with reserved storage against a plain one.
 */
#include "dsp/blocks/Delay.h"
#include "tests/support/MallocCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using velmor::audio::Delay;
using velmor::audio::Signal;

namespace
{
// Channel c, sample i holds start + i (+ 1000 c).
Signal<float> counting(int channels, int n, int start)
{
    Signal<float> s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(start + i + 1000 * c);
    return s;
}

// Feeds whole blocks, cycling through the pattern, until at least total samples came out, so the
// result can be longer: {1, 7, 300} with total 1000 stops at 1232. start is advanced in place and
// lets a second call go on where the first ended.
std::vector<float> run(Delay<float>& delay, int channels, int total, const std::vector<int>& blocks, int& start)
{
    std::vector<float> out;
    size_t b = 0;
    while (static_cast<int>(out.size()) < total)
    {
        const int n = blocks[b++ % blocks.size()];
        const Signal<float> y = delay.process(counting(channels, n, start));
        start += n;
        EXPECT_EQ(y.getNumSamples(), n);
        EXPECT_EQ(y.getNumChannels(), channels);
        out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + n);
    }
    return out;
}

// Raised cosine from 1 at k = 0 to 0 at k = length, with 0.5 halfway; 1 - fadeOut is the matching
// fade-in, so both weights sum to 1.
double fadeOut(int k, int length)
{
    return (1.0 + std::cos(M_PI * k / length)) / 2.0;
}
} // namespace

TEST(Delay, ZeroLengthPassesBlocksThrough)
{
    Delay<float> delay;
    int start = 0;
    const std::vector<float> out = run(delay, 2, 300, {100, 37, 63}, start);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], static_cast<float>(i));
}

TEST(Delay, ConstantLengthDelaysInAnyBlockPattern)
{
    // Blocks shorter than, equal to and longer than the 100 samples of delay, and one pattern that
    // mixes sizes from call to call.
    for (const std::vector<int>& blocks : {std::vector<int>{64}, {1, 7, 300}, {100}})
    {
        Delay<float> delay;
        delay.delay = 100;
        int start = 0;
        const std::vector<float> out = run(delay, 1, 1000, blocks, start);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < 100 ? 0.0f : static_cast<float>(i - 100)) << i;
    }
}

TEST(Delay, ShorteningCrossfadesFromTheOldTimeline)
{
    Delay<float> delay;
    delay.delay = 200;
    int start = 0;
    run(delay, 1, 1000, {100}, start);

    delay.delay = 100;
    const std::vector<float> out = run(delay, 1, 300, {100}, start);
    // Output sample k of the next block: old timeline (delay 200) fading out, new one fading in.
    for (int k = 0; k < 100; ++k)
    {
        // 1000 samples went in before the change. At k = 50 both weights are 0.5, so 850 and 950
        // give 900.
        const double old = 1000 - 200 + k;
        const double now = 1000 - 100 + k;
        EXPECT_NEAR(out[k], old * fadeOut(k, 100) + now * (1.0 - fadeOut(k, 100)), 1e-3) << k;
    }
    for (int k = 100; k < 300; ++k)
        EXPECT_EQ(out[k], static_cast<float>(1000 + k - 100));
}

TEST(Delay, LengtheningFadesTheQueuedBlockOutAndIn)
{
    Delay<float> delay;
    delay.delay = 50;
    int start = 0;
    run(delay, 1, 500, {50}, start);

    delay.delay = 200;
    const std::vector<float> out = run(delay, 1, 400, {200}, start);
    // The 50 queued samples (450..499): faded out at the front, silence, faded in at the back.
    for (int k = 0; k < 50; ++k)
    {
        // Both weights count from the start of their own 50 samples over the block's 200, so at k
        // = 0 the front copy has full level and the back copy none.
        EXPECT_NEAR(out[k], (450 + k) * fadeOut(k, 200), 1e-3) << k;
        EXPECT_EQ(out[50 + k], 0.0f);
        EXPECT_EQ(out[100 + k], 0.0f);
        EXPECT_NEAR(out[150 + k], (450 + k) * (1.0 - fadeOut(k, 200)), 1e-3) << k;
    }
    for (int k = 200; k < 400; ++k)
        EXPECT_EQ(out[k], static_cast<float>(500 + k - 200));
}

TEST(Delay, NewChannelCountRestartsWithSilence)
{
    Delay<float> delay;
    delay.delay = 10;
    int start = 0;
    run(delay, 2, 50, {50}, start);
    // The ramp starts at 0 again; a queue kept from the two-channel run would put 40 to 49 where
    // the ten zeros are expected.
    const Signal<float> y = delay.process(counting(1, 20, 0));
    ASSERT_EQ(y.getNumChannels(), 1);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(y.getReadPointer(0)[i], i < 10 ? 0.0f : static_cast<float>(i - 10));
}

TEST(Delay, StorageMadeForTheLongestLengthChangesNeitherTheOutputNorAllocatesOnAChange)
{
    Delay<float> reserved;
    reserved.setMaximumDelay(300);
    Delay<float> plain;
    const Signal<float> in = counting(2, 64, 0);
    Signal<float> out(2, 64);
    for (int length : {100, 300, 0, 1, 299, 150, 300, 7})
    {
        reserved.delay = length;
        plain.delay = length;
        for (int block = 0; block < 3; ++block)
        {
            long allocations = 0;
            {
                const zelvane::test::MallocCount count;
                // Only this call is counted. The result goes into a signal made beforehand, and
                // the plain instance, which may allocate, runs after the counting scope has
                // closed.
                reserved.process(in, out);
                allocations = count.getAllocations();
            }
            // The first block makes the ring for the longest length and this block size.
            if (length != 100 || block > 0)
            {
                EXPECT_EQ(allocations, 0) << "delay " << length;
            }
            const Signal<float> expected = plain.process(in);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(out.getReadPointer(c)[i], expected.getReadPointer(c)[i])
                        << "delay " << length << ", block " << block << ", channel " << c << ", sample " << i;
        }
    }
}
