/*
 * Checks the tracking of a sinusoid of known frequency, block by block and channel by channel.
 * make() sets up a tracker, tone() renders a cosine from an absolute sample position, analyse()
 * gathers what analyseSignal reports, and cancellation() rebuilds the tone from that and measures
 * what is left. The tracker carries phase and amplitude from one block to the next, so blocks go
 * in stream order, and tests that feed several blocks clear firstBlock themselves.
 */
#include "dsp/blocks/SinusoidalSynthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using velmor::audio::IirCoefficients;
using velmor::audio::Signal32;
using velmor::audio::SinusoidalSynthesis;

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// What one analysis reports for a block of n samples: amplitude and phase at the first sample, the
// factor by which the amplitude changes over the n samples, and the extra phase in radians spread
// evenly over them.
struct Synthesis
{
    float amplitude, phase, ratio, correction;
};

SinusoidalSynthesis make(int channels, double rate, float threshold)
{
    SinusoidalSynthesis s;
    s.channels = channels;
    s.sampleRate = rate;
    s.threshold = threshold;
    s.reset();
    return s;
}

// amplitude cos(2 pi f (start + i) / fs + phase), with the sample index reduced exactly so the
// test signal itself does not lose precision over long streams.
Signal32 tone(int channels, int n, double frequency, int rate, std::int64_t start, double amplitude, double phase)
{
    Signal32 s(channels, n);
    // The integer remainder below needs a whole number of hertz, and a fraction would be cut off
    // here. At 50 Hz, sample 1000 gives 50000 % 48000 = 2000, which is 1/24 of a turn.
    const auto f = static_cast<std::int64_t>(frequency);
    for (int i = 0; i < n; ++i)
    {
        const std::int64_t cycles = (f * (start + i)) % rate;
        const float v = static_cast<float>(amplitude * std::cos(twoPi * cycles / rate + phase));
        for (int c = 0; c < channels; ++c)
            s.getWritePointer(c)[i] = v;
    }
    return s;
}

Synthesis analyse(SinusoidalSynthesis& s, const Signal32& block, int channel, float frequency)
{
    Synthesis r{};
    s.analyseSignal(block, channel, frequency, r.amplitude, r.phase, r.ratio, r.correction);
    return r;
}

// Residual of the block after subtracting the owner's synthesis, relative to the block, in dB.
double cancellation(const Signal32& block, const Synthesis& r, double frequency, double rate)
{
    const int n = block.getNumSamples();
    double residual = 0.0, energy = 0.0;
    for (int t = 0; t < n; ++t)
    {
        // Halfway through a block with a ratio of 1.5 the amplitude has grown by 1.5^0.5 = 1.22,
        // and half of the correction has been added to the phase.
        const double synthesised = r.amplitude * std::pow(r.ratio, static_cast<double>(t) / n) *
                                   std::cos(r.phase + t * (twoPi * frequency / rate + r.correction / n));
        const double x = block.getReadPointer(0)[t];
        residual += (x - synthesised) * (x - synthesised);
        energy += x * x;
    }
    // A result of -80 dB means a residual of 1/10000 of the block's amplitude. The block must not
    // be silent, as its energy is the divisor.
    return 10.0 * std::log10(residual / energy);
}
} // namespace

TEST(SinusoidalSynthesis, AnalysesWholePeriodsAndAdvancesByTheBlock)
{
    SinusoidalSynthesis s = make(1, 48000.0, 10.0f);
    // 50 Hz: period 960; a 1000-sample block is measured over 960 samples.
    const Signal32 first = tone(1, 1000, 50.0, 48000, 0, 0.1, 0.4);
    const Synthesis r0 = analyse(s, first, 0, 50.0f);
    s.firstBlock = false;
    EXPECT_NEAR(r0.amplitude, 0.1f, 1e-5f);
    EXPECT_NEAR(r0.phase, 0.4f, 1e-4f);
    EXPECT_NEAR(r0.ratio, 1.0f, 1e-4f);
    EXPECT_NEAR(r0.correction, 0.0f, 1e-4f);

    const Synthesis r1 = analyse(s, tone(1, 1000, 50.0, 48000, 1000, 0.1, 0.4), 0, 50.0f);
    EXPECT_TRUE(s.isStable(0));
    EXPECT_NEAR(r1.amplitude, 0.1f, 1e-5f);
    // 1000 samples are 1.04167 periods, so with the whole turn wrapped off the phase moves on by
    // 0.2618 rad, from 0.4 to 0.6618.
    EXPECT_NEAR(r1.phase, SinusoidalSynthesis::wrapPhase(0.4 + twoPi * 50.0 * 1000.0 / 48000.0), 1e-4);
    EXPECT_NEAR(r1.ratio, 1.0f, 1e-4f);
    EXPECT_NEAR(r1.correction, 0.0f, 1e-4f);
}

TEST(SinusoidalSynthesis, PhaseJumpMarksTheChannelUnstable)
{
    SinusoidalSynthesis s = make(2, 48000.0, 10.0f);
    std::int64_t start = 0;
    for (int block = 0; block < 5; ++block, start += 1024)
    {
        for (int c = 0; c < 2; ++c)
            analyse(s, tone(2, 1024, 60.0, 48000, start, 0.2, 0.0), c, 60.0f);
        // Cleared only after both channels have been analysed, so that channel 1 also gets its
        // first block treated as one.
        s.firstBlock = false;
    }
    // Channel 0 jumps by pi, channel 1 continues.
    Signal32 block = tone(2, 1024, 60.0, 48000, start, 0.2, 0.0);
    const Signal32 jumped = tone(2, 1024, 60.0, 48000, start, 0.2, M_PI);
    std::copy(jumped.getReadPointer(0), jumped.getReadPointer(0) + 1024, block.getWritePointer(0));
    const Synthesis r0 = analyse(s, block, 0, 60.0f);
    analyse(s, block, 1, 60.0f);
    EXPECT_FALSE(s.isStable(0));
    // An unstable channel gets no phase correction, and its amplitude ratio is expected in the
    // narrow range from 0.8 to 1.05.
    EXPECT_EQ(r0.correction, 0.0f);
    EXPECT_GE(r0.ratio, 0.8f);
    EXPECT_LE(r0.ratio, 1.05f);
    EXPECT_TRUE(s.isStable(1));

    s.reset();
    EXPECT_TRUE(s.firstBlock);
    EXPECT_FALSE(s.isStable(1));
}

TEST(SinusoidalSynthesis, AmplitudeChangesAreFollowedWithinLimits)
{
    SinusoidalSynthesis s = make(1, 48000.0, 50.0f);
    analyse(s, tone(1, 960, 50.0, 48000, 0, 0.1, 0.0), 0, 50.0f);
    s.firstBlock = false;
    // Four times louder in phase, so stable: the ratio is limited to 1.5 per block.
    const Synthesis r = analyse(s, tone(1, 960, 50.0, 48000, 960, 0.4, 0.0), 0, 50.0f);
    EXPECT_TRUE(s.isStable(0));
    EXPECT_FLOAT_EQ(r.ratio, 1.5f);
    // The block starts where the limited one before it ended, at 0.1 * 1.5 = 0.15, and not at the
    // measured 0.4, so the synthesised amplitude makes no step between blocks.
    EXPECT_NEAR(analyse(s, tone(1, 960, 50.0, 48000, 1920, 0.4, 0.0), 0, 50.0f).amplitude, 0.15f, 1e-5f);
}

// Phases accumulated in single precision lose about 0.06 rad after an hour at 50 Hz, which
// limits the cancellation to about -24 dB; accumulated and wrapped in double they stay exact.
TEST(SinusoidalSynthesis, CancellationHoldsAfterAnHour)
{
    constexpr int rate = 48000;
    constexpr double frequency = 60.0;
    constexpr int length = 800; // one whole period, so every block of the steady tone is the same
    SinusoidalSynthesis s = make(1, rate, 10.0f);
    const Signal32 block = tone(1, length, frequency, rate, 0, 0.3, 1.0);
    // This comes to 3600 * 48000 / 800 = 216000 blocks. Only the last is checked, as it carries
    // the phase accumulated over the whole hour.
    const std::int64_t blocks = 3600LL * rate / length;
    Synthesis last{};
    for (std::int64_t b = 0; b < blocks; ++b)
    {
        last = analyse(s, block, 0, static_cast<float>(frequency));
        s.firstBlock = false;
    }
    EXPECT_LT(cancellation(block, last, frequency, rate), -80.0);
}

TEST(SinusoidalSynthesis, CancellationHoldsOverTenMinutesOfUnevenBlocks)
{
    constexpr int rate = 48000;
    constexpr double frequency = 50.0;
    // The period is 960 samples, so each block starts 40 samples, or 15 degrees, further into the
    // cycle than the one before. A phase that was merely repeated would fail here.
    constexpr int length = 1000;
    SinusoidalSynthesis s = make(1, rate, 10.0f);
    double worst = -1000.0;
    for (std::int64_t start = 0; start < 600LL * rate; start += length)
    {
        const Signal32 block = tone(1, length, frequency, rate, start, 0.3, 0.5);
        const Synthesis r = analyse(s, block, 0, static_cast<float>(frequency));
        s.firstBlock = false;
        // The first minute is left out as settling time. After it the largest residual counts, so
        // a single badly cancelled block fails the test.
        if (start > 60LL * rate)
            worst = std::max(worst, cancellation(block, r, frequency, rate));
    }
    EXPECT_LT(worst, -80.0);
}

TEST(SinusoidalSynthesis, ShortBlockMeasuresNothing)
{
    SinusoidalSynthesis s = make(1, 48000.0, 10.0f);
    // 100 samples hold no whole period of 960, so the amplitude is reported as 0, while the phase
    // must still be a finite number.
    const Synthesis r = analyse(s, Signal32(1, 100, 0.5f), 0, 50.0f);
    EXPECT_EQ(r.amplitude, 0.0f);
    EXPECT_TRUE(std::isfinite(r.phase));
}

TEST(SinusoidalSynthesis, BandPassIsResetWithTheTracking)
{
    SinusoidalSynthesis s = make(1, 48000.0, 10.0f);
    s.bandPass.setFilter(1, IirCoefficients::createBandPass(50.0, 5.0, 48000.0));
    const auto impulse = [&]
    {
        velmor::audio::Signal64 x(1, 64, 0.0);
        x.getWritePointer(0)[0] = 1.0;
        return s.bandPass.process(x);
    };
    const double first = impulse().getReadPointer(0)[10];
    // Another impulse adds to what the filter still holds, so the exact match after reset()
    // depends on that state being cleared.
    impulse();
    s.reset();
    EXPECT_EQ(impulse().getReadPointer(0)[10], first);
}
