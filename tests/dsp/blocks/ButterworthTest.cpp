/*
 * Checks the magnitude responses of Butterworth filters. Each evaluate function takes a list of
 * frequencies and returns a one-channel signal with one linear gain per frequency, in the same
 * order, so the tests pick a result by its index in the list. Low-pass and high-pass are compared
 * with a response computed from the analog poles. Shelves, tilt, band and peak filters are checked
 * by their end levels, their symmetry and their relation to each other.
 */
#include "dsp/blocks/Butterworth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace butterworthTest
{
using velmor::audio::Butterworth;
using velmor::audio::Signal32;

namespace
{
constexpr double pi = 3.14159265358979323846;

// |H(j f/fc)| of the analog Butterworth low-pass of order n from its poles on the unit circle.
double analogLowPass(double ratio, int n)
{
    std::complex<double> h = 1.0;
    const std::complex<double> s(0.0, ratio);
    // For n = 1 the only pole is at angle pi, which is -1, so H = 1/(s + 1) and the gain at ratio
    // 1 is 0.7071.
    for (int k = 1; k <= n; ++k)
        h /= s - std::polar(1.0, pi * (2.0 * k + n - 1.0) / (2.0 * n));
    return std::abs(h);
}

double dB(double x)
{
    return 20.0 * std::log10(x);
}

float at(const Signal32& s, int i)
{
    return s.getReadPointer(0)[i];
}
} // namespace

TEST(Butterworth, LowAndHighPassMatchTheAnalogResponse)
{
    const float fc = 1000.0f;
    const std::vector<float> frequencies = {20.0f, 250.0f, 700.0f, 1000.0f, 1414.0f, 3000.0f, 12000.0f};
    for (int n = 1; n <= 8; ++n)
    {
        SCOPED_TRACE(n);
        const Signal32 lp = Butterworth::evaluateLowPassFilter(frequencies, fc, static_cast<float>(n), 0.0f);
        const Signal32 hp = Butterworth::evaluateHighPassFilter(frequencies, fc, static_cast<float>(n), 0.0f);
        ASSERT_EQ(lp.getNumChannels(), 1);
        ASSERT_EQ(lp.getNumSamples(), static_cast<int>(frequencies.size()));
        for (size_t i = 0; i < frequencies.size(); ++i)
        {
            const double ratio = frequencies[i] / fc;
            // Dividing by the reference makes the tolerance relative. At 12 kHz and order 8 the
            // gain is about 2e-9, and an absolute tolerance would accept nearly anything.
            EXPECT_NEAR(at(lp, i) / analogLowPass(ratio, n), 1.0, 1e-5) << frequencies[i];
            // A high-pass mirrors the low-pass about the cut-off, so the reference takes the
            // inverse ratio.
            EXPECT_NEAR(at(hp, i) / analogLowPass(1.0 / ratio, n), 1.0, 1e-5) << frequencies[i];
        }
        // -3.01 dB at the cut-off, 6 dB per octave and order far from it.
        EXPECT_NEAR(dB(at(lp, 3)), -3.0103, 1e-3);
        // The two frequencies are one octave apart and far above the cut-off, so their levels
        // differ by 20 log10(2) = 6.0206 dB for each order.
        const Signal32 far = Butterworth::evaluateLowPassFilter({64000.0f, 128000.0f}, fc, static_cast<float>(n), 0.0f);
        EXPECT_NEAR(dB(at(far, 0)) - dB(at(far, 1)), 6.0206 * n, 0.01);
    }
}

TEST(Butterworth, CutoffLevelShift)
{
    EXPECT_NEAR(at(Butterworth::evaluateLowPassFilter({1000.0f}, 1000.0f, 4.0f, 0.0f), 0), 0.70711f, 1e-5f);
    // The last argument shifts the level at the cut-off in dB: -3.0103 + 3.0103 = 0 dB, a gain of
    // 1.
    EXPECT_NEAR(at(Butterworth::evaluateLowPassFilter({1000.0f}, 1000.0f, 4.0f, 3.0103f), 0), 1.0f, 1e-5f);
    EXPECT_NEAR(at(Butterworth::evaluateHighPassFilter({500.0f}, 500.0f, 2.0f, -6.0f), 0),
                std::pow(10.0, -6.0 / 20.0) / std::sqrt(2.0), 1e-5);
    // Zero and negative frequencies must give exactly 0 in a high-pass, not NaN.
    EXPECT_EQ(at(Butterworth::evaluateHighPassFilter({0.0f}, 100.0f, 2.0f, 0.0f), 0), 0.0f);
    EXPECT_EQ(at(Butterworth::evaluateHighPassFilter({-10.0f}, 100.0f, 2.0f, 0.0f), 0), 0.0f);
}

TEST(Butterworth, ShelvesBoostAndMirrorCuts)
{
    const std::vector<float> f = {10.0f, 1000.0f, 100000.0f};
    const Signal32 boost = Butterworth::evaluateLowShelfFilter(f, 6.0f, 1000.0f, 2.0f, 0.0f);
    const Signal32 cut = Butterworth::evaluateLowShelfFilter(f, -6.0f, 1000.0f, 2.0f, 0.0f);
    EXPECT_NEAR(dB(at(boost, 0)), 6.0, 0.01);
    EXPECT_NEAR(dB(at(boost, 2)), 0.0, 0.01);
    // A cut is the reciprocal of the boost of equal size, so their product is 1 at each frequency.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(at(boost, i) * at(cut, i), 1.0f, 1e-6f);

    const Signal32 high = Butterworth::evaluateHighShelfFilter(f, 6.0f, 1000.0f, 2.0f, 0.0f);
    EXPECT_NEAR(dB(at(high, 0)), 0.0, 0.01);
    EXPECT_NEAR(dB(at(high, 2)), 6.0, 0.01);

    // v moves the corner: the level at fc follows 10^((|G| + v) / 20) - 1 of the boost.
    for (float v : {-3.0f, 0.0f, 2.0f})
    {
        // b is what the 6 dB boost adds to a gain of 1, about 0.995. With v = 0 the shift c is 0
        // and the level at the corner is 1 + 0.995 / sqrt(2) = 1.704; with v = 2, c is about 3.63
        // dB and the level 2.069.
        const double b = std::pow(10.0, 6.0 / 20.0) - 1.0;
        const double c = 20.0 * std::log10((std::pow(10.0, (6.0 + v) / 20.0) - 1.0) / b);
        const double expected = 1.0 + b * std::pow(10.0, c / 20.0) / std::sqrt(2.0);
        EXPECT_NEAR(at(Butterworth::evaluateLowShelfFilter({1000.0f}, 6.0f, 1000.0f, 2.0f, v), 0), expected, 1e-5);
    }
    // A flat shelf is 1 everywhere.
    EXPECT_FLOAT_EQ(at(Butterworth::evaluateLowShelfFilter({123.0f}, 0.0f, 1000.0f, 2.0f, 0.0f), 0), 1.0f);
}

TEST(Butterworth, TiltIsSymmetricAboutTheCorner)
{
    const std::vector<float> f = {10.0f, 250.0f, 1000.0f, 4000.0f, 100000.0f};
    const Signal32 tilt = Butterworth::evaluateTiltFilter(f, 6.0f, 1000.0f, 2.0f);
    EXPECT_NEAR(dB(at(tilt, 0)), 6.0, 0.02);
    EXPECT_NEAR(dB(at(tilt, 4)), -6.0, 0.02);
    EXPECT_NEAR(dB(at(tilt, 2)), 0.0, 1e-4);
    // 250 and 4000 Hz lie two octaves either side of the corner, so their levels are opposite.
    EXPECT_NEAR(dB(at(tilt, 1)), -dB(at(tilt, 3)), 1e-4);
}

TEST(Butterworth, BandsAndPeaks)
{
    const float fmid = 1000.0f;
    const float octaves = 2.0f;
    // A width of 2 octaves puts one octave on each side of the middle: 500 and 2000 Hz.
    const float lowEdge = fmid / 2.0f;
    const float highEdge = fmid * 2.0f;
    const std::vector<float> f = {fmid, lowEdge, highEdge, 10.0f, 100000.0f};

    const Signal32 pass = Butterworth::evaluateBandPassFilter(f, fmid, octaves, 4.0f);
    EXPECT_FLOAT_EQ(at(pass, 0), 1.0f);
    EXPECT_NEAR(at(pass, 1), 1.0 / std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(at(pass, 2), 1.0 / std::sqrt(2.0), 1e-6);
    EXPECT_LT(at(pass, 3), 1e-3f);

    const Signal32 stop = Butterworth::evaluateBandStopFilter(f, fmid, octaves, 4.0f);
    // The band-stop is 1 minus the band-pass in linear gain, so both are 0.293 and 0.707 at the
    // edges.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(at(stop, i) + at(pass, i), 1.0f, 1e-6f);

    const Signal32 dip = Butterworth::evaluatePeakFilter(f, -6.0f, fmid, octaves, 4.0f);
    // As with the shelves, 6 dB adds 0.995 to a gain of 1: the peak reaches 1.995 and the dip its
    // reciprocal, 0.501.
    const double depth = std::pow(10.0, 6.0 / 20.0) - 1.0;
    EXPECT_NEAR(at(dip, 0), 1.0 / (1.0 + depth), 1e-6);
    EXPECT_NEAR(at(dip, 0), 0.501, 0.001);
    EXPECT_NEAR(at(dip, 4), 1.0f, 1e-3f);
    const Signal32 peak = Butterworth::evaluatePeakFilter(f, 6.0f, fmid, octaves, 4.0f);
    EXPECT_NEAR(at(peak, 0), 1.0 + depth, 1e-6);
    const Signal32 flat = Butterworth::evaluatePeakFilter(f, 0.0f, fmid, octaves, 4.0f);
    // No tolerance here: a gain of 0 dB must leave exactly 1.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(at(flat, i), 1.0f);
}
} // namespace butterworthTest
