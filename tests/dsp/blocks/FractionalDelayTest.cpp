/*
 * Checks a delay line that reads between samples on a grid of half samples and can be swept by a
 * sinusoid. Each test calls setFormat, then setDelay, then process on consecutive blocks; the
 * object keeps its history between blocks, so the joined output is one continuous stream. Latency
 * and modulation centre are counted in half samples, which is why the expected positions are
 * divided by two. Outputs are compared with an ideal delayed signal or with a second, simpler
 * delay fed the same blocks.
 */
#include "dsp/blocks/FractionalDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace fractionalDelayTest
{
using velmor::audio::FractionalDelay;
using velmor::audio::ModulationGenerator;
using velmor::audio::Signal32;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Joins channel 0 of the output blocks; other channels are processed but not returned. The delay
// is not reset here, so a second call on the same object continues from the history the first one
// left.
std::vector<float> runBlocks(FractionalDelay& delay, const Signal32& input, int block)
{
    std::vector<float> out;
    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        // The last block may be shorter: 2000 samples in blocks of 256 end with one of 208. The
        // output must have the length of the input for every block.
        const int n = std::min(block, input.getNumSamples() - start);
        const Signal32 y = delay.process(input.extractSection(start, n));
        EXPECT_EQ(y.getNumSamples(), n);
        out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + n);
    }
    return out;
}
} // namespace

TEST(FractionalDelay, HalfBandInterpolationKernel)
{
    FractionalDelay delay;
    delay.setFormat(1, 48000.0);
    const Signal32& kernel = delay.getInterpolationKernel();
    ASSERT_EQ(kernel.getNumSamples(), 15);
    // With a centre tap of exactly 1 and zeros at the other even offsets, a read at a whole sample
    // returns that sample unchanged; only the odd offsets mix neighbours, for reads halfway
    // between samples.
    EXPECT_EQ(kernel.getReadPointer(0)[7], 1.0f);
    for (int i = 0; i < 15; ++i)
    {
        EXPECT_FLOAT_EQ(kernel.getReadPointer(0)[i], kernel.getReadPointer(0)[14 - i]);
        if (i != 7 && (i - 7) % 2 == 0)
        {
            EXPECT_NEAR(kernel.getReadPointer(0)[i], 0.0f, 1e-7f) << i;
        }
    }
    // Tap 6: sinc(pi / 2) times the Hann value 0.5 - 0.5 cos(14 pi / 16).
    EXPECT_NEAR(kernel.getReadPointer(0)[6], 2.0 / pi * (0.5 - 0.5 * std::cos(14.0 * pi / 16.0)), 1e-6);
}

TEST(FractionalDelay, WithoutDepthItIsAFixedDelay)
{
    // N = ceil(2 delay fs) + 15 (the delay as a float); the delay is (N + 7) / 2 input samples.
    struct Case
    {
        float delaySeconds;
        int expectedLatency;
    };
    // 0.0009765625 s is 93.75 half samples, rounded up to 94, plus 15 is 109. The float nearest
    // 0.001 lies slightly above it, so its 96 half samples round up to 97 and give 112, not 111.
    for (const Case& c : {Case{0.0009765625f, 109}, Case{0.001f, 112}, Case{0.0f, 15}, Case{0.0105f, 1023}})
    {
        SCOPED_TRACE(c.delaySeconds);
        FractionalDelay delay;
        delay.setFormat(2, 48000.0);
        delay.setDelay(c.delaySeconds, ModulationGenerator::Sinusoidal, 0.0f, 1.0f, 0.0f, 1.0f);
        ASSERT_EQ(delay.getLatency(), c.expectedLatency);
        if ((c.expectedLatency + 7) % 2 != 0)
            continue; // a half-sample shift, checked by the modulated case
        // Latency 109 gives a shift of 58 samples, so the impulse at sample 3 comes out at 61.
        // Latency 112 would give 59.5 and was skipped above, since a single output sample could
        // not hold the impulse.
        const int shift = (c.expectedLatency + 7) / 2;

        Signal32 impulse(2, 2000, 0.0f);
        impulse.getWritePointer(0)[3] = 1.0f;
        const std::vector<float> out = runBlocks(delay, impulse, 256);
        for (int i = 0; i < 2000; ++i)
            EXPECT_NEAR(out[i], i == 3 + shift ? 1.0f : 0.0f, 1e-6f) << i;
    }
}

TEST(FractionalDelay, ModulatedDelayFollowsTheSinusoid)
{
    constexpr double rate = 48000.0;
    constexpr float depth = 0.002f;
    constexpr float modulationRate = 2.0f;
    FractionalDelay delay;
    delay.setFormat(1, rate);
    delay.setDelay(0.001f, ModulationGenerator::Sinusoidal, depth, modulationRate, 0.0f, 1.0f);
    const int latency = delay.getLatency();
    const double centre = delay.getCentre();
    // The centre is the depth in half samples: 0.002 s * 96000 = 192.
    EXPECT_NEAR(centre, depth * 2.0 * rate, 1e-3);

    const double frequency = 300.0;
    Signal32 input(1, 48000);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.getWritePointer(0)[i] = static_cast<float>(std::sin(2.0 * pi * frequency * i / rate));
    const std::vector<float> out = runBlocks(delay, input, 500);

    double worst = 0.0;
    // Early outputs still read the silence before the input began, so the comparison starts once
    // the history holds the sine.
    for (int j = 4000; j < 48000; ++j)
    {
        // The offset d swings between 0 and twice the centre, 384 half samples. It is subtracted
        // from the longest delay, so the delay is greatest at d = 0 and 192 samples shorter at the
        // other end.
        const double d = centre * std::cos(2.0 * pi * modulationRate * j / rate) + centre;
        const double delayed = j - (latency + 7 - d) / 2.0;
        worst = std::max(worst, std::abs(out[j] - std::sin(2.0 * pi * frequency * delayed / rate)));
    }
    // A 300 Hz sine has 160 samples per period and changes by at most 2 pi / 160, about 0.039, per
    // sample. The bound of 0.01 therefore allows a timing error of about a quarter sample, half a
    // step of the read grid.
    EXPECT_LT(worst, 0.01);
}

TEST(FractionalDelay, ResetRefillsWithSilence)
{
    FractionalDelay delay;
    delay.setFormat(1, 48000.0);
    delay.setDelay(0.001f, ModulationGenerator::Sinusoidal, 0.0f, 1.0f, 0.0f, 1.0f);
    // The output is dropped; this run only fills the history with ones.
    runBlocks(delay, Signal32(1, 1000, 1.0f), 100);
    delay.reset();
    // The delay is 59.5 samples, so 100 samples of silence are enough for ones left in the history
    // to show up in the output.
    const std::vector<float> out = runBlocks(delay, Signal32(1, 100, 0.0f), 100);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
}

TEST(FractionalDelay, ANegativeDepthIsNoModulation)
{
    // The same as depth 0: a fixed delay, never a read outside the history.
    Signal32 noise(1, 3000, 0.0f);
    for (int i = 0; i < 3000; ++i)
        noise.getWritePointer(0)[i] = static_cast<float>(std::sin(0.37 * i) * std::cos(0.011 * i));
    FractionalDelay fixed, negative;
    for (FractionalDelay* d : {&fixed, &negative})
        d->setFormat(1, 48000.0);
    fixed.setDelay(0.001f, ModulationGenerator::Sinusoidal, 0.0f, 2.0f, 0.0f, 1.0f);
    negative.setDelay(0.001f, ModulationGenerator::Sinusoidal, -0.002f, 2.0f, 0.0f, 1.0f);
    EXPECT_EQ(negative.getLatency(), fixed.getLatency());
    // Both objects see the same block boundaries, so the outputs must agree bit for bit.
    EXPECT_EQ(runBlocks(negative, noise, 300), runBlocks(fixed, noise, 300));
}

// Channels swept alike share each sample's read position; each still hears only its own input,
// exactly as a delay of one channel would give it.
TEST(FractionalDelay, ChannelsSweptAlikeEachGetWhatTheyWouldAlone)
{
    constexpr int channels = 3;
    Signal32 input(channels, 4000);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 4000; ++i)
            input.getWritePointer(c)[i] = static_cast<float>(std::sin(0.37 * (c + 1) * i) * std::cos(0.011 * i));
    FractionalDelay together;
    together.setFormat(channels, 48000.0);
    together.setDelay(0.0005f, ModulationGenerator::Sinusoidal, 0.002f, 3.0f, 0.4f, 1.0f);
    std::vector<std::vector<float>> outputs(channels);
    // 4000 is not a multiple of 333: twelve full blocks are followed by one of 4 samples, which
    // tests a very short call as well.
    for (int start = 0; start < 4000; start += 333)
    {
        const int n = std::min(333, 4000 - start);
        const Signal32 y = together.process(input.extractSection(start, n));
        for (int c = 0; c < channels; ++c)
            outputs[static_cast<size_t>(c)].insert(outputs[static_cast<size_t>(c)].end(), y.getReadPointer(c),
                                                   y.getReadPointer(c) + n);
    }
    for (int c = 0; c < channels; ++c)
    {
        FractionalDelay alone;
        alone.setFormat(1, 48000.0);
        alone.setDelay(0.0005f, ModulationGenerator::Sinusoidal, 0.002f, 3.0f, 0.4f, 1.0f);
        Signal32 single(1, 4000);
        std::copy(input.getReadPointer(c), input.getReadPointer(c) + 4000, single.getWritePointer(0));
        // The lone delay gets the same settings and block length, leaving the number of channels
        // as the only difference; hence exact equality.
        EXPECT_EQ(runBlocks(alone, single, 333), outputs[static_cast<size_t>(c)]) << c;
    }
}
// A pair of channels swept alike is read several samples at a time where the samples share a read
// position, one at a time where the position moves on: each channel still gets what a delay of
// that channel alone gives it, up to the rounding of a differently ordered sum. Blocks of 1024 and
// of 333 (partial runs), a slow sweep (long runs at one position) and a fast one (the position
// moves every few samples).
TEST(FractionalDelay, TwoChannelsSweptAlikeEachGetWhatTheyWouldAlone)
{
    struct Case
    {
        float depthSeconds;
        float rateHz;
        int block;
    };
    // At its fastest the sweep moves by centre * 2 pi * rate / 48000 half samples per sample. For
    // 0.001 s at 1 Hz that is about 0.013, some 80 samples at one position; for 0.004 s at 5 Hz it
    // is about 0.25, so the position moves about every 4 samples.
    for (const Case& t : {Case{0.001f, 1.0f, 1024}, Case{0.004f, 5.0f, 1024}, Case{0.004f, 5.0f, 333}})
    {
        Signal32 input(2, 6000);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 6000; ++i)
                input.getWritePointer(c)[i] = static_cast<float>(std::sin(0.29 * (c + 1) * i) * std::cos(0.013 * i));
        FractionalDelay pair;
        pair.setFormat(2, 48000.0);
        pair.setDelay(0.0f, ModulationGenerator::Sinusoidal, t.depthSeconds, t.rateHz, 0.7f, 1.0f);
        std::vector<std::vector<float>> outputs(2);
        for (int start = 0; start < 6000; start += t.block)
        {
            // Blocks of 1024 leave a last one of 880 samples, blocks of 333 a last one of 6.
            const int n = std::min(t.block, 6000 - start);
            const Signal32 y = pair.process(input.extractSection(start, n));
            for (size_t c = 0; c < 2; ++c)
                outputs[c].insert(outputs[c].end(), y.getReadPointer(static_cast<int>(c)),
                                  y.getReadPointer(static_cast<int>(c)) + n);
        }
        for (int c = 0; c < 2; ++c)
        {
            FractionalDelay alone;
            alone.setFormat(1, 48000.0);
            alone.setDelay(0.0f, ModulationGenerator::Sinusoidal, t.depthSeconds, t.rateHz, 0.7f, 1.0f);
            Signal32 single(1, 6000);
            std::copy(input.getReadPointer(c), input.getReadPointer(c) + 6000, single.getWritePointer(0));
            const std::vector<float> expected = runBlocks(alone, single, t.block);
            const std::vector<float>& got = outputs[static_cast<size_t>(c)];
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR(got[i], expected[i], 1e-6f) << t.depthSeconds << " s at " << t.rateHz << " Hz, block "
                                                        << t.block << ", channel " << c << ", sample " << i;
        }
    }
}
} // namespace fractionalDelayTest
