#include "dsp/effects/Modulation.h"

#include "tests/dsp/reverb/AllocationCount.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/effects/EffectMeasures.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

namespace zelvane::test::modulationTest
{
namespace
{
using velmor::audio::Modulation;
using velmor::audio::Signal32;

constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;

/** The frequency of the deepest point of |H| within a tenth of the expected one, and its depth. */
std::pair<double, double> deepestNear(const std::vector<float>& h, double expected)
{
    double best = expected;
    double lowest = 1e9;
    for (double f = expected * 0.9; f <= expected * 1.1; f += expected * 0.0005)
    {
        const double m = magnitudeAt(h, f, rate);
        if (m < lowest)
        {
            lowest = m;
            best = f;
        }
    }
    return {best, lowest};
}

/** Runs silence until the sweep has advanced to the phase (the sweep at 0.1 Hz barely moves over
    the response), then returns the impulse response of each channel over length samples. */
std::vector<std::vector<float>> responseAtPhase(Modulation& m, double phase, int length, int& start)
{
    const double rateHz = 0.1;
    start = static_cast<int>(std::lround(phase / (2.0 * pi * rateHz) * rate / 16.0)) * 16;
    for (int done = 0; done < start;)
    {
        const int n = std::min(4800, start - done);
        m.process(Signal32(2, n, 0.0f), false);
        done += n;
    }
    Signal32 impulse(2, length, 0.0f);
    impulse.getWritePointer(0)[0] = 1.0f;
    impulse.getWritePointer(1)[0] = 1.0f;
    const Signal32 out = m.process(impulse, false);
    return {row(out, 0), row(out, 1)};
}

/** A sweep at 0.1 Hz, stereo at 48 kHz. */
void setUpSweep(Modulation& m, Modulation::EffectMode mode, float depth)
{
    set(m, Modulation::effectModeIndex, static_cast<float>(mode));
    set(m, Modulation::modulationDepthIndex, depth);
    set(m, Modulation::modulationFrequencyIndex, 0.1f);
    EXPECT_TRUE(m.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
}

class PhaserNotches : public ::testing::TestWithParam<std::pair<float, double>>
{
};

// Notch s sits at 500 x 2^(m + s) Hz, m = 1 + depth cos(phase of the channel); the two channels
// of a stereo signal sweep half a cycle apart.
TEST_P(PhaserNotches, SitWhereTheModulatorPutsThem)
{
    const auto [depth, phase] = GetParam();
    Modulation m;
    setUpSweep(m, Modulation::phaser, depth);
    set(m, Modulation::dryLevelIndex, -60.0f);
    int start = 0;
    const auto h = responseAtPhase(m, phase, 2048, start);
    const double theta = 2.0 * pi * 0.1 * start / rate;
    for (int c = 0; c < 2; ++c)
    {
        const double mod = 1.0 + depth / 100.0 * std::cos(theta + pi * c);
        for (int s = 0; s < 4; ++s)
        {
            const double expected = 500.0 * std::pow(2.0, mod + s);
            if (expected > 0.45 * rate)
                continue;
            const auto [found, level] = deepestNear(h[static_cast<size_t>(c)], expected);
            EXPECT_NEAR(found / expected, 1.0, 0.005) << "channel " << c << " notch " << s;
            EXPECT_LT(level, 0.05) << "channel " << c << " notch " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, PhaserNotches,
                         ::testing::Values(std::pair{0.0f, 0.0}, std::pair{50.0f, 0.0}, std::pair{50.0f, pi / 2},
                                           std::pair{100.0f, pi}, std::pair{30.0f, 4.0}));

TEST(Modulation, PhaserAtDepthZeroHasItsNotchesAtOctavesOfOneKilohertz)
{
    Modulation m;
    setUpSweep(m, Modulation::phaser, 0.0f);
    set(m, Modulation::dryLevelIndex, -60.0f);
    int start = 0;
    const auto h = responseAtPhase(m, 0.0, 2048, start);
    for (double f : {1000.0, 2000.0, 4000.0, 8000.0, 16000.0})
    {
        const auto [found, level] = deepestNear(h[0], f);
        EXPECT_NEAR(found, f, f * 0.002);
        EXPECT_LT(level, 0.02);
    }
}

TEST(Modulation, NotchFrequenciesAreCappedBelowHalfTheRate)
{
    EXPECT_FLOAT_EQ(Modulation::notchFrequency(1.0f, 4, 32000.0), 15840.0f);
    EXPECT_FLOAT_EQ(Modulation::notchFrequency(1.0f, 3, 32000.0), 8000.0f);
    EXPECT_FLOAT_EQ(Modulation::notchFrequency(-20.0f, 0, 48000.0), 1.0f);
}

class FlangerNotches : public ::testing::TestWithParam<std::pair<float, double>>
{
};

// Dry plus the input delayed by t samples cancels at odd multiples of rate / 2t. The delay is
// (L - d + 7) / 2 samples: L = ceil(2 depth x 2 rate) + 15 queued samples, d = S + S cos(phase)
// the read offset, S = depth x 2 rate, 7 the interpolation filter's own delay.
TEST_P(FlangerNotches, SitWhereTheSweptDelayPutsThem)
{
    const auto [depth, phase] = GetParam();
    Modulation m;
    setUpSweep(m, Modulation::flanger, depth);
    int start = 0;
    const auto h = responseAtPhase(m, phase, 2048, start);
    const double s = depth * 0.005 / 100.0 * 2.0 * rate;
    const double queued = std::ceil(2.0 * depth * 0.005f / 100.0f * 2.0 * rate) + 15.0;
    for (int c = 0; c < 2; ++c)
    {
        double delay = (queued - s - s * std::cos(2.0 * pi * 0.1 * start / rate + pi * c) + 7.0) / 2.0;
        // The read happens one delay after the impulse went in.
        delay = (queued - s - s * std::cos(2.0 * pi * 0.1 * (start + delay) / rate + pi * c) + 7.0) / 2.0;
        for (int k = 0; k < 3; ++k)
        {
            const double expected = (2 * k + 1) * rate / (2.0 * delay);
            const auto [found, level] = deepestNear(h[static_cast<size_t>(c)], expected);
            EXPECT_NEAR(found / expected, 1.0, 0.005) << "channel " << c << " notch " << k << " delay " << delay;
            EXPECT_LT(level, 0.05) << "channel " << c << " notch " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, FlangerNotches,
                         ::testing::Values(std::pair{0.0f, 0.0}, std::pair{20.0f, 0.0}, std::pair{100.0f, pi / 2},
                                           std::pair{100.0f, pi}, std::pair{60.0f, 2.0}));

TEST(Modulation, FlangerDelayTimeAddsAFixedDelay)
{
    Modulation m;
    setUpSweep(m, Modulation::flanger, 0.0f);
    set(m, Modulation::delayTimeIndex, 2.0f);
    set(m, Modulation::dryLevelIndex, -60.0f);
    int start = 0;
    const auto h = responseAtPhase(m, 0.0, 512, start);
    const auto peak = std::max_element(h[0].begin(), h[0].end()) - h[0].begin();
    EXPECT_EQ(peak, (192 + 15 + 7) / 2);
}

// The phaser runs its notches and its delay line in place: once running, a block allocates nothing,
// also across a delay change.
TEST(Modulation, ThePhaserAllocatesNothingOnceRunning)
{
    Modulation m;
    set(m, Modulation::effectModeIndex, static_cast<float>(Modulation::phaser));
    set(m, Modulation::delayTimeIndex, 20.0f);
    ASSERT_TRUE(m.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    std::vector<Signal32> inputs{noise(2, 512, 3)};
    std::vector<Signal32> outputs;
    for (int b = 0; b < 4; ++b)
        m.process(inputs, outputs, false);
    long count = 0;
    {
        const AllocationCount allocations;
        for (int b = 0; b < 16; ++b)
        {
            if (b == 8)
                set(m, Modulation::delayTimeIndex, 35.0f);
            m.process(inputs, outputs, false);
        }
        count = allocations.get();
    }
    EXPECT_EQ(count, 0);
}

TEST(Modulation, PhaserDelayTimeDelaysTheFilteredPath)
{
    Modulation m;
    setUpSweep(m, Modulation::phaser, 0.0f);
    set(m, Modulation::delayTimeIndex, 50.0f);
    set(m, Modulation::dryLevelIndex, -60.0f);
    Signal32 in(2, 4096, 0.0f);
    in.getWritePointer(0)[0] = 1.0f;
    const Signal32 out = m.process(in, false);
    for (int k = 0; k < 2400; ++k)
        ASSERT_NEAR(out.getReadPointer(0)[k], k == 0 ? 0.001f : 0.0f, 1e-6) << k;
    EXPECT_GT(std::abs(out.getReadPointer(0)[2400]), 0.1f);
}

// Defaults: a flanger of 1 ms excursion at 1 Hz, dry and wet at unity.
TEST(Modulation, DefaultsAreTheDryPathPlusTheSweptDelay)
{
    Modulation m;
    ASSERT_TRUE(m.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    velmor::audio::FractionalDelay reference(2, 15);
    reference.setFormat(2, rate);
    reference.setDelay(0.0f, velmor::audio::ModulationGenerator::Sinusoidal, 20.0f * 0.005f / 100.0f, 1.0f, 0.0f, 0.0f);
    const Signal32 in = noise(2, 48000, 7);
    for (int start = 0; start < 48000; start += 480)
    {
        const Signal32 block = in.extractSection(start, 480);
        const Signal32 out = m.process(block, false);
        const Signal32 expected = block + reference.process(block);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 480; ++k)
                ASSERT_FLOAT_EQ(out.getReadPointer(c)[k], expected.getReadPointer(c)[k]) << start + k;
    }
}

// The notches follow the sweep at the first sample of every 16 counted from each block's start:
// a block of 40 is the blocks of 16, 16 and 8.
TEST(Modulation, ThePhaserRetunesEverySixteenSamplesFromTheBlockStart)
{
    Modulation whole;
    Modulation pieces;
    for (Modulation* m : {&whole, &pieces})
        setUpSweep(*m, Modulation::phaser, 100.0f);
    set(whole, Modulation::modulationFrequencyIndex, 10.0f);
    set(pieces, Modulation::modulationFrequencyIndex, 10.0f);
    const Signal32 in = noise(2, 40 * 50, 4);
    for (int b = 0; b < 50; ++b)
    {
        const Signal32 a = whole.process(in.extractSection(b * 40, 40), false);
        int start = b * 40;
        for (int n : {16, 16, 8}) // split as {20, 20} they differ
        {
            const Signal32 p = pieces.process(in.extractSection(start, n), false);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < n; ++k)
                    ASSERT_NEAR(p.getReadPointer(c)[k], a.getReadPointer(c)[start - b * 40 + k], 1e-5) << b;
            start += n;
        }
    }
}

/** The phaser's wet path worked stage by stage: per channel, each run of 16 samples from a block's
    start through the five notches in turn, tuned to the sweep at the run's first sample. */
Signal32 phaserByStages(const Signal32& in, const std::vector<int>& blocks, float depth, float sweepRate)
{
    const int channels = in.getNumChannels();
    velmor::audio::ModulationGenerator sweep;
    sweep.channels = channels;
    sweep.sampleRate = rate;
    sweep.setModulation(velmor::audio::ModulationGenerator::Sinusoidal, 1.0f, sweepRate, depth / 100.0f, 0.0f, 0.0f);
    std::vector<std::array<double, 4>> states(static_cast<size_t>(Modulation::numNotches * channels));
    Signal32 wet = in;
    velmor::audio::Signal<float> m;
    int start = 0;
    for (size_t b = 0; start < in.getNumSamples(); ++b)
    {
        const int n = std::min(blocks[b % blocks.size()], in.getNumSamples() - start);
        sweep.generate(n, m);
        for (int c = 0; c < channels; ++c)
            for (int k0 = 0; k0 < n; k0 += Modulation::notchUpdateInterval)
                for (int st = 0; st < Modulation::numNotches; ++st)
                {
                    const double f = Modulation::notchFrequency(m.getReadPointer(c)[k0], st, rate);
                    const double theta = 2.0 * pi * std::min(f / rate, 0.45);
                    const double alpha = std::sin(theta) / 2.0;
                    const double b0 = 1.0 / (1.0 + alpha);
                    const double a1 = -2.0 * std::cos(theta) * b0;
                    const double a2 = (1.0 - alpha) * b0;
                    auto& z = states[static_cast<size_t>(st * channels + c)];
                    float* row = wet.getWritePointer(c) + start;
                    for (int k = k0; k < std::min(n, k0 + Modulation::notchUpdateInterval); ++k)
                    {
                        const double x = row[k];
                        const double y = b0 * (x + z[1]) + a1 * (z[0] - z[2]) - a2 * z[3];
                        z = {x, z[0], y, z[2]};
                        row[k] = static_cast<float>(y);
                    }
                }
        start += n;
    }
    return wet;
}

// The phaser's stages overlap in time; whatever the block lengths (shorter than a run, not whole
// runs) and channel count (a lone channel included), each sample meets them as stage by stage.
TEST(Modulation, ThePhaserFiltersAsStageByStageForAnyBlocksAndChannels)
{
    const std::vector<int> blocks{1, 15, 16, 17, 83, 512, 1000, 3};
    for (int channels : {1, 2, 3})
    {
        Modulation m;
        set(m, Modulation::effectModeIndex, static_cast<float>(Modulation::phaser));
        set(m, Modulation::modulationDepthIndex, 100.0f);
        set(m, Modulation::modulationFrequencyIndex, 10.0f);
        set(m, Modulation::dryLevelIndex, -60.0f);
        ASSERT_TRUE(m.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
        const Signal32 in = noise(channels, 9600, 11);
        const Signal32 wet = phaserByStages(in, blocks, 100.0f, 10.0f);
        const float dry = std::pow(10.0f, -60.0f / 20.0f);
        int start = 0;
        for (size_t b = 0; start < in.getNumSamples(); ++b)
        {
            const int n = std::min(blocks[b % blocks.size()], in.getNumSamples() - start);
            const Signal32 out = m.process(in.extractSection(start, n), false);
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < n; ++k)
                    ASSERT_NEAR(out.getReadPointer(c)[k],
                                in.getReadPointer(c)[start + k] * dry + wet.getReadPointer(c)[start + k], 1e-4)
                        << channels << " channels, sample " << start + k << ", channel " << c;
            start += n;
        }
    }
}

TEST(Modulation, UnequalOrUnusableRatesAreRefused)
{
    Modulation m;
    EXPECT_FALSE(m.setFormat(defaultFormat(1, 44100.0), defaultFormat(1, 48000.0)));
    for (double bad : {0.0, -1.0, std::nan(""), 1e9})
        EXPECT_FALSE(m.setFormat(defaultFormat(1, bad), defaultFormat(1, bad)));
}
} // namespace
} // namespace zelvane::test::modulationTest
