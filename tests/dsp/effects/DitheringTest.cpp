/*
 * Checks a dither and noise shaping processor from its settings through to the statistics of its
 * output. The helpers at the top load settings and then a format, build test tones and decide
 * whether a sample lies on the grid of a word length. The simpler tests compare samples or tap
 * counts exactly, while the later ones measure the error, output minus input, in quantisation
 * steps and compare its variance or spectrum with theory. Settings changed after setFormat wait
 * for the next block that is not bypassed, so several tests call process merely to apply them.
 */
#include "dsp/effects/Dithering.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <vector>

namespace zelvane::test::ditheringTest
{
namespace
{
using velmor::audio::Dithering;
using velmor::audio::Signal32;

constexpr double pi = 3.14159265358979323846;

void set(Dithering& d, int index, float value)
{
    d.setParameterValue(index, value, nullptr, false);
}

// Settings go in before setFormat because setFormat applies what is pending, so the taps can be
// read straight after this call. The shaping limit and filter length are not touched here, which
// lets a test set them beforehand. ASSERT_TRUE in a void helper returns from the helper alone: the
// calling test is marked as failed but runs on.
void prepare(Dithering& d, int channels, double rate, int bits, float ditherPercent, bool shaping)
{
    set(d, Dithering::targetResolutionIndex, static_cast<float>(bits));
    set(d, Dithering::ditherLevelIndex, ditherPercent);
    set(d, Dithering::noiseShapingIndex, shaping ? 1.0f : 0.0f);
    ASSERT_TRUE(d.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
}

Signal32 sine(int channels, int samples, double frequency, double rate, float amplitude)
{
    Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = amplitude * static_cast<float>(std::sin(2.0 * pi * frequency * i / rate + c));
    return s;
}

bool onGrid(float y, int bits)
{
    // One step is 2^(1 - bits), so scaling by 2^(bits - 1) turns grid points into whole numbers:
    // at 16 bits, 0.5 becomes 16384. A power of two scales a float exactly in double, which is why
    // the comparison needs no tolerance. The isfinite test is needed because infinity equals its
    // own rounding and would otherwise count as on the grid.
    const double scaled = std::ldexp(static_cast<double>(y), bits - 1);
    return std::isfinite(y) && scaled == std::nearbyint(scaled);
}

TEST(Dithering, NameTableAndDefaults)
{
    Dithering d;
    EXPECT_EQ(d.getName(), "Dither");
    ASSERT_EQ(d.getNumOfParameters(), Dithering::numParameters);
    EXPECT_EQ(d.getParameterValue(Dithering::targetResolutionIndex), 16.0f);
    EXPECT_EQ(d.getParameterValue(Dithering::maximumShapingLevelIndex), 24.0f);
    EXPECT_EQ(d.getParameterValue(Dithering::ditherLevelIndex), 100.0f);
    EXPECT_EQ(d.getParameterValue(Dithering::filterLengthIndex), 1.0f);
    EXPECT_EQ(d.getParameterValue(Dithering::noiseShapingIndex), 1.0f);
    EXPECT_EQ(d.getParameterDescription(Dithering::targetResolutionIndex).name, "Target resolution");
}

struct RefusedValue
{
    int index;
    float value;
    float expected;
};

// Word lengths are held to 8..24 and non-finite values leave the setting as it was.
TEST(Dithering, RefusesWordLengthsOutsideTheRangeAndNonFiniteValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Finite values beyond the range go to the nearest end, 4 to 8 and 32 to 24, while infinity is
    // not treated as a large number and leaves 16 in place. Fractions of a bit are rounded, 12.4
    // to 12.
    const RefusedValue cases[] = {
        {Dithering::targetResolutionIndex, 4.0f, 8.0f},    {Dithering::targetResolutionIndex, 32.0f, 24.0f},
        {Dithering::targetResolutionIndex, nan, 16.0f},    {Dithering::targetResolutionIndex, inf, 16.0f},
        {Dithering::targetResolutionIndex, -inf, 16.0f},   {Dithering::ditherLevelIndex, nan, 100.0f},
        {Dithering::maximumShapingLevelIndex, inf, 24.0f}, {Dithering::filterLengthIndex, nan, 1.0f},
        {Dithering::filterLengthIndex, 0.0f, 0.1f},        {Dithering::targetResolutionIndex, 12.4f, 12.0f},
    };
    for (const RefusedValue& c : cases)
    {
        // A new object for each row means that a refused value has to leave the default behind,
        // not the result of an earlier row.
        Dithering d;
        set(d, c.index, c.value);
        EXPECT_EQ(d.getParameterValue(c.index), c.expected) << c.index << " " << c.value;
    }
}

TEST(Dithering, BlockSizeAndCoefficientCount)
{
    EXPECT_EQ(Dithering::getBlockSize(44100.0), 2048);
    EXPECT_EQ(Dithering::getBlockSize(48000.0), 2048);
    EXPECT_EQ(Dithering::getBlockSize(96000.0), 4096);
    EXPECT_EQ(Dithering::getBlockSize(8000.0), 256);
    Dithering d;
    prepare(d, 1, 44100.0, 16, 100.0f, true);
    // The count is the rate times the length setting over 1000, cut to a whole number: 44100 x 1 /
    // 1000 = 44.1 gives 44 taps, and a length of 5 gives 220.5 and so 220.
    EXPECT_EQ(d.getCoefficients().size(), 44u);
    set(d, Dithering::filterLengthIndex, 5.0f);
    // The new length is only pending after set; this block of silence makes the processor redesign
    // its taps before they are counted.
    d.process(Signal32(1, 16, 0.0f), false);
    EXPECT_EQ(d.getCoefficients().size(), 220u);
    // A rate change picks up the length of 5 as well, without a block in between: 48000 x 5 / 1000
    // = 240.
    ASSERT_TRUE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    EXPECT_EQ(d.getCoefficients().size(), 240u);
    // Too short to hold a tap: no feedback, but dither and requantisation still run.
    ASSERT_TRUE(d.setFormat(defaultFormat(1, 4000.0), defaultFormat(1, 4000.0)));
    set(d, Dithering::filterLengthIndex, 0.1f);
    // At 4000 Hz a length of 0.1 comes to 0.4 of a tap, so the list ends up empty. The noise then
    // shows that requantisation does not depend on having taps.
    const Signal32 y = d.process(noise(1, 256, 3, 0.5f), false);
    EXPECT_TRUE(d.getCoefficients().empty());
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(onGrid(y.getReadPointer(0)[i], 16));
}

TEST(Dithering, RefusesDifferingFormats)
{
    Dithering d;
    // The first pair differs in channel count and the second in rate; either is enough for a
    // refusal. With no accepted format, process hands the input back unchanged, which is checked
    // on the second channel.
    EXPECT_FALSE(d.setFormat(defaultFormat(2, 48000.0), defaultFormat(1, 48000.0)));
    EXPECT_FALSE(d.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 44100.0)));
    const Signal32 x = noise(2, 64, 1);
    const Signal32 y = d.process(x, false);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(y.getReadPointer(1)[i], x.getReadPointer(1)[i]);
}

// Every word length, shaped or not, loud or quiet: every output sample lies on the grid.
TEST(Dithering, OutputLiesExactlyOnTheGridOfEveryWordLength)
{
    for (int bits = 8; bits <= 24; ++bits)
        for (bool shaping : {false, true})
        {
            Dithering d;
            prepare(d, 2, 48000.0, bits, 100.0f, shaping);
            // The word length doubles as the noise seed, so each resolution is tried on different
            // samples, with the same samples for shaping off and on.
            Signal32 x = noise(2, 4096, static_cast<unsigned>(bits), 0.9f);
            const Signal32 y = processInBlocks(d, x);
            // Misses are counted and reported once per run, so a failure gives one message instead
            // of up to 8192.
            int off = 0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 4096; ++i)
                    off += onGrid(y.getReadPointer(c)[i], bits) ? 0 : 1;
            EXPECT_EQ(off, 0) << bits << " bits, shaping " << shaping;
        }
}

TEST(Dithering, WithoutDitherAndShapingRoundsHalvesToEven)
{
    Dithering d;
    prepare(d, 1, 44100.0, 8, 0.0f, false);
    const float lsb = 1.0f / 128.0f;
    // With 8 bits a step is 1/128, and ties go to the even neighbour: 0.5 steps to 0, 1.5 to 2 and
    // -2.5 to -2. The last entry is no tie, since -0.3 x 128 = -38.4 rounds to -38. Full scale
    // stays at 1.0, or 128 steps, instead of being held to 127. The negative zero compares equal
    // to plain zero, so its sign is not tested.
    const std::vector<std::pair<float, float>> cases{
        {0.5f * lsb, 0.0f},  {1.5f * lsb, 2.0f * lsb}, {-0.5f * lsb, -0.0f}, {-2.5f * lsb, -2.0f * lsb},
        {0.49f * lsb, 0.0f}, {0.51f * lsb, lsb},       {1.0f, 1.0f},         {-0.3f, -38.0f * lsb}};
    Signal32 x(1, static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        x.getWritePointer(0)[i] = cases[i].first;
    const Signal32 y = d.process(x, false);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(y.getReadPointer(0)[i], cases[i].second) << cases[i].first / lsb;
}

TEST(Dithering, SilenceAtSixteenBitsGivesOnlyMinusOneZeroOrOneStep)
{
    Dithering d;
    prepare(d, 2, 44100.0, 16, 100.0f, false);
    const Signal32 y = processInBlocks(d, Signal32(2, 48000, 0.0f));
    int counts[3] = {0, 0, 0};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
        {
            // Scaling by 2^15 turns 16-bit steps into whole numbers, so -1, 0 and 1 compare
            // exactly and, with one added, index the counters.
            const float v = y.getReadPointer(c)[i] * 32768.0f;
            ASSERT_TRUE(v == -1.0f || v == 0.0f || v == 1.0f) << v;
            ++counts[static_cast<int>(v) + 1];
        }
    EXPECT_GT(counts[0], 0);
    EXPECT_GT(counts[2], 0);
    // Independent dither per channel.
    int same = 0;
    for (int i = 0; i < 48000; ++i)
        same += y.getReadPointer(0)[i] == y.getReadPointer(1)[i] ? 1 : 0;
    // Each channel gives zero with probability 3/4 and either step with 1/8, so independent
    // channels agree with probability 0.5625 + 2 x 0.015625 = 0.594, about 28500 of 48000 samples.
    // The limit of 28800 leaves little room above that, whereas a shared dither sequence would
    // agree on all 48000.
    EXPECT_LT(same, 48000 * 6 / 10);
}

TEST(Dithering, DitherAtTwentyFourBitsSpansTwoSteps)
{
    Dithering d;
    prepare(d, 1, 48000.0, 24, 100.0f, false);
    // The step for 24 bits is 2^-23. Three steps are exact in a float, so the input sits on a grid
    // point and rounding alone would return it unchanged; whatever moves the output comes from the
    // dither.
    const float step = std::ldexp(1.0f, -23);
    // On a grid point, dither of two steps peak to peak reaches exactly one neighbour either side.
    const Signal32 y = processInBlocks(d, Signal32(1, 20000, 3.0f * step));
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 20000; ++i)
    {
        const float v = y.getReadPointer(0)[i] / step - 3.0f;
        ASSERT_TRUE(v == -1.0f || v == 0.0f || v == 1.0f) << v;
        ++counts[static_cast<int>(v) + 1];
    }
    // Triangular: |d| > 0.5 with probability 1/4, half of it on each side.
    EXPECT_NEAR(counts[0] / 20000.0, 0.125, 0.015);
    EXPECT_NEAR(counts[2] / 20000.0, 0.125, 0.015);
}

// The total error of triangular dither has the variance of two steps' triangle plus rounding,
// LSB^2/4, whatever the signal: its mean and variance do not depend on the signal value.
TEST(Dithering, TriangularErrorHasVarianceQuarterStepSquaredAndNoCorrelationWithTheSignal)
{
    constexpr int bits = 12;
    constexpr int n = 480000;
    Dithering d;
    prepare(d, 1, 48000.0, bits, 100.0f, false);
    const Signal32 x = sine(1, n, 997.0, 48000.0, 0.7f);
    const Signal32 y = processInBlocks(d, x);
    // Errors are expressed in steps of 2^-11. The expected variance of 1/4 is the sum of 1/6 from
    // the triangular dither, two uniform parts of 1/12 each, and 1/12 from rounding.
    const double lsb = std::ldexp(1.0, 1 - bits);
    constexpr int classes = 8;
    std::vector<double> sum(classes), square(classes), count(classes);
    double sxy = 0.0, sxx = 0.0, see = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double xi = x.getReadPointer(0)[i];
        const double e = (y.getReadPointer(0)[i] - xi) / lsb;
        // Classes by where the signal falls between two grid points.
        const double fraction = xi / lsb - std::floor(xi / lsb);
        // A fraction of 0.3 gives 2.4 and so class 2. The min guards the top end: a tiny negative
        // signal can make the subtraction round up to exactly 1, which would index class 8 of 8.
        const int k = std::min(classes - 1, static_cast<int>(fraction * classes));
        sum[k] += e;
        square[k] += e * e;
        count[k] += 1.0;
        sxy += xi * e;
        sxx += xi * xi;
        see += e * e;
    }
    EXPECT_NEAR(see / n, 0.25, 0.25 * 0.02);
    // This is the normalised correlation of signal and error. Means are not subtracted, as a sine
    // over whole cycles and a zero-mean error have practically none.
    EXPECT_LT(std::abs(sxy / std::sqrt(sxx * see)), 0.01);
    for (int k = 0; k < classes; ++k)
    {
        ASSERT_GT(count[k], 1000.0);
        // Looking at each class separately exposes errors that cancel over the whole signal. Plain
        // rounding would fail here: a signal 0.3125 steps above a grid point, the middle of class
        // 2, would come out about 0.3125 steps too low every time, ten times the tolerance.
        const double mean = sum[k] / count[k];
        EXPECT_NEAR(mean, 0.0, 0.03) << "class " << k;
        EXPECT_NEAR(square[k] / count[k] - mean * mean, 0.25, 0.25 * 0.06) << "class " << k;
    }
}

// A non-finite sample must not reach the error history, or every later sample follows it.
TEST(Dithering, NonFiniteSampleDoesNotPoisonLaterOutput)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        Dithering d;
        prepare(d, 1, 48000.0, 16, 100.0f, true);
        Signal32 x = noise(1, 2048, 5, 0.5f);
        x.getWritePointer(0)[100] = bad;
        const Signal32 y = processInBlocks(d, x);
        for (int i = 0; i < 2048; ++i)
        {
            if (i != 100)
            {
                ASSERT_TRUE(onGrid(y.getReadPointer(0)[i], 16)) << i;
            }
        }
        // The bad sample itself passes through as non-finite and is not replaced by a number; only
        // its neighbours have to stay on the grid.
        EXPECT_FALSE(std::isfinite(y.getReadPointer(0)[100]));
    }
}

TEST(Dithering, SameFormatKeepsTheDitherSequenceAndRateChangeRedesigns)
{
    Dithering a;
    Dithering b;
    // Reseeding std::rand immediately before each prepare puts both objects in front of the same
    // random numbers. The objects already exist by then, so the order of seeding and prepare
    // matters.
    std::srand(7);
    prepare(a, 1, 48000.0, 16, 100.0f, true);
    std::srand(7);
    prepare(b, 1, 48000.0, 16, 100.0f, true);
    const Signal32 x = noise(1, 1024, 9, 0.3f);
    const Signal32 y1 = a.process(x, false);
    const Signal32 z1 = b.process(x, false);
    // Only the first object gets this repeated setFormat. The second is the reference: if an
    // unchanged format restarted the dither or cleared the error history, the second blocks would
    // differ.
    ASSERT_TRUE(a.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    const Signal32 y2 = a.process(x, false);
    const Signal32 z2 = b.process(x, false);
    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_EQ(y1.getReadPointer(0)[i], z1.getReadPointer(0)[i]);
        ASSERT_EQ(y2.getReadPointer(0)[i], z2.getReadPointer(0)[i]);
    }
    // The taps are copied before the rate doubles, and their number follows the rate: 48 for 48000
    // Hz and 96 for 96000 Hz at the default length of 1.
    const std::vector<float> before = a.getCoefficients();
    ASSERT_TRUE(a.setFormat(defaultFormat(1, 96000.0), defaultFormat(1, 96000.0)));
    EXPECT_EQ(before.size(), 48u);
    EXPECT_EQ(a.getCoefficients().size(), 96u);
}

TEST(Dithering, BypassReturnsTheInputAndKeepsChangesPending)
{
    Dithering d;
    prepare(d, 1, 48000.0, 16, 100.0f, true);
    set(d, Dithering::filterLengthIndex, 2.0f);
    const Signal32 x = noise(1, 64, 2, 0.3f);
    const Signal32 y = d.process(x, true);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(y.getReadPointer(0)[i], x.getReadPointer(0)[i]);
    // The bypassed block leaves the old 48 taps in use although a length of 2 is waiting. The next
    // processed block applies it and gives 96.
    EXPECT_EQ(d.getCoefficients().size(), 48u);
    d.process(x, false);
    EXPECT_EQ(d.getCoefficients().size(), 96u);
}

/** Welch estimate (Hann, half overlap) of the error's power per bin, relative to flat noise of
    variance LSB^2/4 spread over the band. */
std::vector<double> errorSpectrumDb(const Signal32& error, int n)
{
    // The length n must be even, and the error must hold at least n samples, since with no frame
    // the average would divide by zero.
    velmor::audio::FourierTransform fft;
    fft.allocate(n);
    std::vector<double> power(static_cast<size_t>(n / 2 + 1), 0.0);
    double windowPower = 0.0;
    std::vector<float> window(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        window[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * i / n));
        // The sum of squared window values is what a bin of white noise with unit variance
        // averages in an unscaled transform. For n = 2048 it is 3n/8 = 768, so flat noise of
        // variance 0.25 averages 192 per bin.
        windowPower += window[static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
    }
    int frames = 0;
    Signal32 frame(1, n);
    velmor::audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    for (int start = 0; start + n <= error.getNumSamples(); start += n / 2, ++frames)
    {
        for (int i = 0; i < n; ++i)
            frame.getWritePointer(0)[i] = error.getReadPointer(0)[start + i] * window[static_cast<size_t>(i)];
        fft.forwardReal(frame, spectrum);
        for (int k = 0; k <= n / 2; ++k)
            power[static_cast<size_t>(k)] += std::norm(spectrum.getReadPointer(0)[k]);
    }
    for (double& p : power)
        p = 10.0 * std::log10(p / frames / windowPower / 0.25);
    return power;
}

/** 20 log10 |NTF| at f from the error-feedback taps, computed here independently. */
double transferDb(const std::vector<float>& coefficients, double f, double rate)
{
    // The taps are stored with the oldest error first: lag 1 reads the last element and lag m the
    // first, so with 44 taps lag 1 is index 43. The response is 1 minus the sum of tap times
    // delay, and an empty list therefore gives 0 dB.
    const int m = static_cast<int>(coefficients.size());
    std::complex<double> sum = 1.0;
    for (int lag = 1; lag <= m; ++lag)
        sum -= static_cast<double>(coefficients[static_cast<size_t>(m - lag)]) *
               std::polar(1.0, -2.0 * pi * f / rate * lag);
    return 20.0 * std::log10(std::abs(sum));
}

// The measured spectrum of the shaped error matches the noise transfer function of the taps;
// that function is lowest where hearing is most sensitive and stays within its gain limit.
TEST(Dithering, ShapedErrorSpectrumFollowsTheWeightingCurve)
{
    constexpr double rate = 44100.0;
    constexpr int bits = 16;
    constexpr int n = 2048;
    Dithering d;
    prepare(d, 1, rate, bits, 100.0f, true);
    // Sixty seconds give 2582 half-overlapped frames of 2048 samples, enough averaging for each
    // single bin to be held to 1 dB.
    const Signal32 x = sine(1, 60 * 44100, 440.0, rate, 0.25f);
    const Signal32 y = processInBlocks(d, x);
    Signal32 error(1, x.getNumSamples());
    const double scale = std::ldexp(1.0, bits - 1);
    for (int i = 0; i < x.getNumSamples(); ++i)
        error.getWritePointer(0)[i] = static_cast<float>((y.getReadPointer(0)[i] - x.getReadPointer(0)[i]) * scale);
    const std::vector<double> measured = errorSpectrumDb(error, n);
    const std::vector<float> taps = d.getCoefficients();
    ASSERT_EQ(taps.size(), 44u);

    std::filesystem::create_directories(ZELVANE_DITHER_PLOT_DIR);
    // The measured and computed curves are written out for plotting; the checks below use the
    // values in memory and not this file.
    std::ofstream csv(std::string(ZELVANE_DITHER_PLOT_DIR) + "/shaped-error-spectrum.csv");
    csv << "frequency_hz,measured_db,ntf_db\n";
    double worst = 0.0;
    double peak = -1000.0;
    for (int k = 1; k < n / 2; ++k)
    {
        const double f = rate * k / n;
        const double expected = transferDb(taps, f, rate);
        csv << f << "," << measured[static_cast<size_t>(k)] << "," << expected << "\n";
        peak = std::max(peak, expected);
        // Bins are 21.5 Hz apart, so this leaves out the ten bins around the 440 Hz tone, where a
        // remainder of the signal could mask the shaped noise. They still count towards the peak
        // and are still written to the file.
        if (std::abs(f - 440.0) > 100.0)
            worst = std::max(worst, std::abs(measured[static_cast<size_t>(k)] - expected));
    }
    EXPECT_LT(worst, 1.0);
    EXPECT_LE(peak, 24.0);
    // The order required from lowest to highest gain is 3150, 1000, 12000 and 18000 Hz. Noise is
    // taken out around 3 kHz, by more than 6 dB, and pushed to the top of the band, where it rises
    // by more than 10 dB.
    const double at = transferDb(taps, 3150.0, rate);
    EXPECT_LT(at, transferDb(taps, 1000.0, rate));
    EXPECT_LT(transferDb(taps, 1000.0, rate), transferDb(taps, 12000.0, rate));
    EXPECT_LT(transferDb(taps, 12000.0, rate), transferDb(taps, 18000.0, rate));
    EXPECT_LT(at, -6.0);
    EXPECT_GT(transferDb(taps, 18000.0, rate), 10.0);

    // The display curve shows the same function.
    const Signal32 display = d.getWeightingCurve(1000.0f, 10000.0f, 200);
    EXPECT_NEAR(display.getReadPointer(0)[0], transferDb(taps, 1000.0, rate), 0.2);
    EXPECT_NEAR(display.getReadPointer(0)[199], transferDb(taps, 10000.0, rate), 0.2);
    set(d, Dithering::noiseShapingIndex, 0.0f);
    // Switching shaping off flattens the display curve to 0 dB at once, with no processed block in
    // between.
    EXPECT_EQ(d.getWeightingCurve(1000.0f, 10000.0f, 2).getReadPointer(0)[1], 0.0f);
}

struct GainLimitCase
{
    float limit;
    /** How far the windowed, short design may rise above the limit: the cut minimum-phase
        response overshoots where the limit flattens the curve. */
    double overshoot;
};

class DitheringGainLimit : public ::testing::TestWithParam<GainLimitCase>
{
};

TEST_P(DitheringGainLimit, TransferFunctionStaysWithinTheLimit)
{
    Dithering d;
    set(d, Dithering::maximumShapingLevelIndex, GetParam().limit);
    set(d, Dithering::filterLengthIndex, 5.0f);
    // This comes last because its setFormat designs the taps from the limit and length set above;
    // it leaves both of those settings alone.
    prepare(d, 1, 48000.0, 16, 100.0f, true);
    const std::vector<float> taps = d.getCoefficients();
    double peak = -1000.0;
    for (int k = 1; k < 1000; ++k)
        peak = std::max(peak, transferDb(taps, 24000.0 * k / 1000.0, 48000.0));
    EXPECT_LE(peak, GetParam().limit + GetParam().overshoot);
    // The lower bound shows that the limit is really reached and not merely respected: with 6 dB
    // the peak must lie between 6 and 7.5. The cap of 30 is for the 48 dB case, where the curve
    // need not climb as far as the limit.
    EXPECT_GT(peak, std::min(GetParam().limit, 30.0f));
}

// GoogleTest allows no decimal point in a case name, so the limit is cut to an integer, giving
// names such as Limit24dB.
INSTANTIATE_TEST_SUITE_P(Levels, DitheringGainLimit,
                         ::testing::Values(GainLimitCase{0.0f, 3.5}, GainLimitCase{6.0f, 1.5},
                                           GainLimitCase{12.0f, 0.6}, GainLimitCase{24.0f, 0.1},
                                           GainLimitCase{48.0f, 0.0}),
                         [](const ::testing::TestParamInfo<GainLimitCase>& info)
                         { return "Limit" + std::to_string(static_cast<int>(info.param.limit)) + "dB"; });
} // namespace
} // namespace zelvane::test::ditheringTest
