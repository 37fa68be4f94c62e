#include "processors/effects/DitherProcessor.h"
#include "processors/effects/DitherUI.h"

#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace zelvane::test::ditherProcessorTest
{
namespace
{
using velmor::audio::Dithering;
using velmor::audio::DitherProcessor;
using velmor::audio::Signal32;

constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;

/** The requantisation error of a quiet 997 Hz tone (-40 dBFS) through the processor, in
    blocks of 4096: output minus input. */
std::vector<double> requantisationError(DitherProcessor& p, int blocks)
{
    // The dither generator is seeded from rand(): the same noise on every run.
    std::srand(7);
    EXPECT_TRUE(p.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    std::vector<double> error;
    Signal32 block(1, 4096, 0.0f);
    long n = 0;
    for (int b = 0; b < blocks; ++b)
    {
        float* x = block.getWritePointer(0);
        for (int i = 0; i < 4096; ++i, ++n)
            x[i] = static_cast<float>(0.01 * std::sin(2.0 * pi * 997.0 * n / rate));
        const Signal32 y = p.process(block, false);
        for (int i = 0; i < 4096; ++i)
            error.push_back(static_cast<double>(y.getReadPointer(0)[i]) - x[i]);
    }
    return error;
}

double rmsDb(const std::vector<double>& e)
{
    double sum = 0.0;
    for (double v : e)
        sum += v * v;
    return 10.0 * std::log10(sum / e.size());
}

/** Mean power (dB) of the error around the frequency: Hann-windowed segments of 4096, the 9
    bins nearest f, averaged over bins and segments. */
double bandLevelDb(const std::vector<double>& e, double f)
{
    const int size = 4096;
    const int centre = static_cast<int>(std::lround(f * size / rate));
    double power = 0.0;
    int count = 0;
    for (size_t start = 0; start + size <= e.size(); start += size / 2)
        for (int bin = centre - 4; bin <= centre + 4; ++bin, ++count)
        {
            std::complex<double> sum = 0.0;
            const std::complex<double> turn = std::polar(1.0, -2.0 * pi * bin / size);
            std::complex<double> phase = 1.0;
            for (int i = 0; i < size; ++i, phase *= turn)
            {
                const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / size);
                sum += w * e[start + static_cast<size_t>(i)] * phase;
            }
            power += std::norm(sum);
        }
    return 10.0 * std::log10(power / count);
}

// TPDF of +-1 step on a 16-bit grid: the rounding error (q^2/12) and the dither (q^2/6) add to
// q^2/4, an error of q/2 RMS, -96.33 dBFS; white, so every band holds the same power.
TEST(DitherProcessor, SixteenBitTriangularDitherIsWhiteAtTheExpectedLevel)
{
    DitherProcessor p;
    p.setParameterValue(Dithering::noiseShapingIndex, 0.0f, nullptr, false);
    const std::vector<double> e = requantisationError(p, 96);
    const double expected = 20.0 * std::log10(std::pow(2.0, -15.0) / 2.0);
    std::cout << "16-bit TPDF error: " << rmsDb(e) << " dBFS RMS (theory " << expected << ")\n";
    EXPECT_NEAR(rmsDb(e), expected, 0.5);
    const double reference = bandLevelDb(e, 3000.0);
    for (double f : {100.0, 400.0, 1500.0, 6000.0, 12000.0, 20000.0})
        EXPECT_NEAR(bandLevelDb(e, f), reference, 1.0) << f;
}

// With noise shaping the error spectrum follows the shaping filter's gain: the differences
// between bands match the curve the panel shows.
TEST(DitherProcessor, ShapedNoiseFollowsTheShapingCurve)
{
    DitherProcessor p;
    const std::vector<double> e = requantisationError(p, 96);
    const std::vector<double> frequencies{200.0, 500.0, 3500.0, 6000.0, 10000.0, 15000.0};
    const Signal32 curve = p.getWeightingCurve(200.0f, 15000.0f, 1001);
    const auto curveAt = [&](double f)
    {
        const double x = std::log10(f / 200.0) / std::log10(15000.0 / 200.0);
        return static_cast<double>(curve.getReadPointer(0)[std::lround(x * 1000.0)]);
    };
    const double measured0 = bandLevelDb(e, 1500.0);
    const double curve0 = curveAt(1500.0);
    for (double f : frequencies)
    {
        std::cout << f << " Hz: measured " << bandLevelDb(e, f) - measured0 << " dB, curve " << curveAt(f) - curve0
                  << " dB\n";
        EXPECT_NEAR(bandLevelDb(e, f) - measured0, curveAt(f) - curve0, 1.0) << f;
    }
    // Shaped, not flat: the curve spans several dB across these bands.
    EXPECT_GT(curveAt(3500.0) < curveAt(15000.0) ? curveAt(15000.0) - curveAt(3500.0) : 0.0, 6.0);
}

// The hearing threshold the shaping follows passes through the standard's tabulated values.
TEST(DitherProcessor, TheWeightingSplineMatchesTheHearingThresholdContour)
{
    struct Point
    {
        double hz;
        double db;
    };
    const Point threshold[] = {{20, 78.5},   {25, 68.7},  {31.5, 59.5}, {40, 51.1},    {50, 44.0},   {63, 37.5},
                               {80, 31.5},   {100, 26.5}, {125, 22.1},  {160, 17.9},   {200, 14.4},  {250, 11.4},
                               {315, 8.6},   {400, 6.2},  {500, 4.4},   {630, 3.0},    {800, 2.2},   {1000, 2.4},
                               {1250, 3.5},  {1600, 1.7}, {2000, -1.3}, {2500, -4.2},  {3150, -6.0}, {4000, -5.4},
                               {5000, -1.5}, {6300, 6.0}, {8000, 12.6}, {10000, 13.9}, {12500, 12.3}};
    DitherProcessor p;
    for (const Point& t : threshold)
        EXPECT_NEAR(p.getWeightingSpline().evaluate(t.hz), t.db, 0.1) << t.hz;
}

TEST(DitherUI, TheFrequencyGridStepsByDecades)
{
    const std::vector<float> grid = velmor::audio::DitherUI::frequencyGrid(250.0);
    // 20 .. 90, 100, 200.
    ASSERT_EQ(grid.size(), 10u);
    EXPECT_FLOAT_EQ(grid[0], 0.0f);
    EXPECT_NEAR(grid[9], std::log10(10.0) / std::log10(12.5), 1e-6);
    EXPECT_TRUE(velmor::audio::DitherUI::frequencyGrid(20.0).empty());
}
} // namespace
} // namespace zelvane::test::ditherProcessorTest
