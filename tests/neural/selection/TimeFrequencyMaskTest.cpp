/*
 * Checks the weights that a time and frequency selection gives to the bins of a spectrum frame.
 * Each test builds a mask from a geometry, a format, a frequency scale, a bin count and a hop,
 * then asks for the weights at sample positions. The expected values are worked out here on their
 * own, from the covered part of each of the 1024 frequency rows and of the hop around a position.
 * Tolerances are given in steps of 1/255.
 */
#include "neural/selection/TimeFrequencyMask.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace timeFrequencyMaskTest
{
using namespace velmor::audio;
using velmor::FrequencyScale;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int frameSize = 2048;
constexpr int bins = frameSize / 2 + 1;
constexpr int hop = 512;
// About 21.53 Hz between neighbouring bins.
constexpr double binHz = sampleRate / frameSize;

AudioFormat format(int channels = 1, double rate = sampleRate)
{
    return zelvane::test::defaultFormat(channels, rate);
}

// With close set to false the edge from the last corner back to the start is left undrawn and the
// geometry stays open.
TimeFrequencyGeometry rectangle(long long t0, float f0, long long t1, float f1, bool close = true)
{
    TimeFrequencyGeometry g;
    g.startPath(t0, f0);
    g.addLineTo(t1, f0);
    g.addLineTo(t1, f1);
    g.addLineTo(t0, f1);
    if (close)
        g.closePath();
    return g;
}

// Length that [a0, a1] shares with [b0, b1], which for a row one unit high is its covered
// fraction. For the row from 100 to 101 and a band from 100.5 to 140.25 it is 0.5. a1 must not lie
// below a0, or the clamp has reversed limits.
double overlap(double a0, double a1, double b0, double b1)
{
    return std::clamp(std::min(a1, b1) - std::max(a0, b0), 0.0, a1 - a0);
}
} // namespace

TEST(TimeFrequencyMaskTest, RectangleGivesOnesInsideZerosOutsideOnEveryScale)
{
    // Ten seconds long and asked for in the middle, so the time edges have no part in the weights.
    const auto selection = rectangle(0, 1000.0f, 441000, 2000.0f);
    for (auto scale : {FrequencyScale::Mel, FrequencyScale::Logarithmic, FrequencyScale::Linear, FrequencyScale::Bark})
    {
        TimeFrequencyMask mask(selection, format(), scale, bins, hop);
        const auto weights = mask.getBinMask(220500);
        ASSERT_EQ(weights.getNumChannels(), 1);
        ASSERT_EQ(weights.getNumSamples(), bins);
        const float* w = weights.getReadPointer(0);
        int partial = 0;
        for (int k = 0; k < bins; ++k)
        {
            const double f = k * binHz;
            // Bins within the margins around 1000 and 2000 Hz are only counted, because how far an
            // edge spreads depends on the scale. Outside the margins the weights must be exactly 1
            // or 0.
            if (f > 1100.0 && f < 1900.0)
            {
                EXPECT_EQ(w[k], 1.0f) << "scale " << static_cast<int>(scale) << " bin " << k;
            }
            else if (f < 900.0 || f > 2200.0)
            {
                EXPECT_EQ(w[k], 0.0f) << "scale " << static_cast<int>(scale) << " bin " << k;
            }
            else
                partial += w[k] > 0.0f && w[k] < 1.0f;
            EXPECT_GE(w[k], 0.0f);
            EXPECT_LE(w[k], 1.0f);
        }
        EXPECT_GT(partial, 0) << "edge bins get intermediate weights";
    }
}

TEST(TimeFrequencyMaskTest, LinearRectangleHasTheExactCoverageAtItsEdges)
{
    // Edges at rows 100.5 and 140.25 of the 1024 linear rows.
    const double nyquist = sampleRate / 2;
    const double y0 = 100.5, y1 = 140.25;
    const auto f0 = static_cast<float>(y0 * nyquist / 1023.0);
    const auto f1 = static_cast<float>(y1 * nyquist / 1023.0);
    TimeFrequencyMask mask(rectangle(0, f0, 441000, f1), format(), FrequencyScale::Linear, bins, hop);
    const auto weights = mask.getBinMask(100000);

    // The edges are taken back from the float frequencies, so the expected coverage includes the
    // rounding that the mask sees. Row 1023 stands for the Nyquist frequency, hence 1023 here and
    // 1024 for the bin positions below.
    const double yf0 = static_cast<double>(f0) * 1023.0 / nyquist, yf1 = static_cast<double>(f1) * 1023.0 / nyquist;
    auto pixel = [&](int j) { return overlap(j, j + 1, yf0, yf1); };
    for (int k = 0; k < bins; ++k)
    {
        // Bin k of the linear spectrum sits at row position k / bins x 1024 of the column.
        const double d = static_cast<double>(k) / bins * 1024.0;
        const int b = static_cast<int>(d);
        const double c = d - b;
        // A bin between two rows blends them by distance. Bin 100 sits at 99.902, so it takes
        // 0.098 of row 99, which is empty, and 0.902 of row 100, which is half covered: 0.451.
        // Only the last bin, at 1023.001, has no row above it and takes row 1023 alone.
        const double expected = b + 1 < 1024 ? (1.0 - c) * pixel(b) + c * pixel(b + 1) : pixel(1023);
        EXPECT_NEAR(weights.getReadPointer(0)[k], expected, 1.5 / 255.0) << "bin " << k;
    }
}

TEST(TimeFrequencyMaskTest, FramesAtTheTimeEdgesGetTheCoveredFractionOfTheirHop)
{
    const long long start = 44100, end = 441000;
    TimeFrequencyMask mask(rectangle(start, 1000.0f, end, 2000.0f), format(), FrequencyScale::Linear, bins, hop);
    const int inside = static_cast<int>(1500.0 / binHz);
    struct Case
    {
        long long position;
        double weight;
    };
    // The hop is centred on the position, so a frame exactly on an edge gets one half. At start +
    // 128 the span begins 128 samples before the selection, which leaves 384 of 512 covered, or
    // 0.75.
    const Case cases[] = {{start, 0.5},         {start + hop / 4, 0.75}, {start - hop / 4, 0.25},
                          {start - hop, 0.0},   {start + hop, 1.0},      {end, 0.5},
                          {end - hop / 2, 1.0}, {end + hop / 2, 0.0},    {(start + end) / 2, 1.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(mask.getBinMask(c.position).getReadPointer(0)[inside], c.weight, 1.0 / 255.0) << c.position;
}

TEST(TimeFrequencyMaskTest, MelRowsResolveLowBandsFinerThanBinsAndAverageIntoThem)
{
    // Below 1 kHz a bin spans several mel rows; the bin's weight is the mean of the rows from its
    // own frequency up to the next bin's.
    auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
    const double top = mel(sampleRate / 2);
    const float f0 = 100.0f, f1 = 117.0f;
    TimeFrequencyMask mask(rectangle(0, f0, 441000, f1), format(), FrequencyScale::Mel, bins, hop);
    const auto weights = mask.getBinMask(200000);

    const double y0 = mel(f0) * 1023.0 / top, y1 = mel(f1) * 1023.0 / top;
    EXPECT_GT(y1 - y0, 6.0) << "17 Hz, less than a bin, spans several rows";
    for (int k = 2; k < 10; ++k)
    {
        // Bin 4, at 86.1 Hz, covers rows 34 to 41. The selection begins at row 39.24, so 2.76 of
        // the 8 rows are covered and the weight is about 0.345.
        const int b = static_cast<int>(mel(k * binHz) / top * 1024.0);
        const int t = static_cast<int>(mel((k + 1) * binHz) / top * 1024.0);
        // More than one row per bin is what makes the mean apply; it also keeps the divisor below
        // from being 0.
        ASSERT_GT(t - b, 1);
        double sum = 0.0;
        for (int j = b; j < t; ++j)
            sum += overlap(j, j + 1, y0, y1);
        EXPECT_NEAR(weights.getReadPointer(0)[k], sum / (t - b), 1.5 / 255.0) << "bin " << k;
    }
}

TEST(TimeFrequencyMaskTest, OpenPathIsFilledAsIfClosed)
{
    TimeFrequencyMask open(rectangle(0, 1000.0f, 441000, 2000.0f, false), format(), FrequencyScale::Mel, bins, hop);
    TimeFrequencyMask closed(rectangle(0, 1000.0f, 441000, 2000.0f), format(), FrequencyScale::Mel, bins, hop);
    // Includes both time edges, 0 and 441000, where the undrawn left side of the open path would
    // show.
    for (long long position : {0LL, 1000LL, 200000LL, 441000LL})
    {
        const auto a = open.getBinMask(position);
        const auto b = closed.getBinMask(position);
        for (int k = 0; k < bins; ++k)
            ASSERT_EQ(a.getReadPointer(0)[k], b.getReadPointer(0)[k]) << position << " bin " << k;
    }
}

TEST(TimeFrequencyMaskTest, EmptyOrUnusableSetUpsGiveAllZeros)
{
    struct Case
    {
        TimeFrequencyGeometry geometry;
        AudioFormat format;
        int hop;
    };
    // A geometry without polygons, a sample rate of 0 and a negative one. The channel count must
    // still follow the format, so a caller can apply the weights without a special case.
    const Case cases[] = {{TimeFrequencyGeometry(), format(2), hop},
                          {rectangle(0, 1000.0f, 441000, 2000.0f), format(1, 0.0), hop},
                          {rectangle(0, 1000.0f, 441000, 2000.0f), format(1, -44100.0), hop}};
    for (const auto& c : cases)
    {
        TimeFrequencyMask mask(c.geometry, c.format, FrequencyScale::Linear, bins, c.hop);
        for (long long position : {-1000LL, 0LL, 5000LL, 1LL << 40})
        {
            const auto weights = mask.getBinMask(position);
            ASSERT_EQ(weights.getNumChannels(), c.format.getNumChannels());
            for (int ch = 0; ch < weights.getNumChannels(); ++ch)
                for (int k = 0; k < weights.getNumSamples(); ++k)
                    ASSERT_EQ(weights.getReadPointer(ch)[k], 0.0f) << position;
        }
    }
}

// With a hop of one sample, position 0 covers -0.5 to 0.5 and so gets one half, while position -1
// ends before the selection starts.
TEST(TimeFrequencyMaskTest, ZeroHopIsTakenAsOneSample)
{
    TimeFrequencyMask mask(rectangle(0, 1000.0f, 441000, 2000.0f), format(), FrequencyScale::Linear, bins, 0);
    const int inside = static_cast<int>(1500.0 / binHz);
    EXPECT_NEAR(mask.getBinMask(0).getReadPointer(0)[inside], 0.5f, 1.0f / 255.0f);
    EXPECT_EQ(mask.getBinMask(100).getReadPointer(0)[inside], 1.0f);
    EXPECT_EQ(mask.getBinMask(-1).getReadPointer(0)[inside], 0.0f);
}

TEST(TimeFrequencyMaskTest, EveryChannelGetsTheSameWeights)
{
    TimeFrequencyMask mask(rectangle(0, 300.0f, 441000, 5000.0f), format(3), FrequencyScale::Bark, bins, hop);
    const auto weights = mask.getBinMask(300);
    ASSERT_EQ(weights.getNumChannels(), 3);
    for (int k = 0; k < bins; ++k)
    {
        EXPECT_EQ(weights.getReadPointer(1)[k], weights.getReadPointer(0)[k]);
        EXPECT_EQ(weights.getReadPointer(2)[k], weights.getReadPointer(0)[k]);
    }
}

TEST(TimeFrequencyMaskTest, ZeroHertzOnTheLogarithmicScaleLiesBelowEveryRow)
{
    TimeFrequencyMask mask(rectangle(0, 0.0f, 441000, 1000.0f), format(), FrequencyScale::Logarithmic, bins, hop);
    const auto weights = mask.getBinMask(200000);
    const float* w = weights.getReadPointer(0);
    // Bin 0 is left out, as 0 Hz has no place on a logarithmic axis. The bins above it must be
    // fully covered even though the lower edge of the selection can't be given a row.
    for (int k = 1; k < bins; ++k)
    {
        const double f = k * binHz;
        if (f < 900.0)
        {
            EXPECT_NEAR(w[k], 1.0f, 1e-5f) << k;
        }
        else if (f > 1100.0)
        {
            EXPECT_EQ(w[k], 0.0f) << k;
        }
    }
}
} // namespace timeFrequencyMaskTest
