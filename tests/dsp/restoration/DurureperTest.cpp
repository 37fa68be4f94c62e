#include "dsp/restoration/Durureper.h"

#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using velmor::audio::Durureper;
using velmor::audio::Signal32;
namespace material = zelvane::test::material;
namespace metrics = zelvane::test::metrics;
using zelvane::test::defaultFormat;

namespace
{
constexpr double rate48k = 48000.0;

/** Music peaking at full scale and the same clipped at half of it. */
struct Clipped
{
    material::Samples clean;
    material::Samples clipped;
};

Clipped clippedMusic(size_t length)
{
    Clipped c;
    c.clean = material::multitone(41, rate48k, length);
    float peak = 0.0f;
    for (float s : c.clean)
        peak = std::max(peak, std::abs(s));
    for (auto& s : c.clean)
        s /= peak;
    c.clipped = material::hardClipped(c.clean, 0.5f);
    return c;
}

/** SDR over the samples that clipping changed. */
double sdrInClippedRuns(const Clipped& c, const material::Samples& estimate)
{
    double signal = 0.0;
    double error = 0.0;
    for (size_t i = 0; i < c.clean.size(); ++i)
        if (c.clipped[i] != c.clean[i])
        {
            signal += static_cast<double>(c.clean[i]) * c.clean[i];
            error += (static_cast<double>(estimate[i]) - c.clean[i]) * (static_cast<double>(estimate[i]) - c.clean[i]);
        }
    return 10.0 * std::log10(signal / error);
}
} // namespace

TEST(Durureper, FrameSizesDelaysAndIterations)
{
    const std::pair<double, int> delays[] = {{22050.0, 1536}, {44100.0, 3072}, {48000.0, 3072}, {96000.0, 6144}};
    for (const auto& [rate, delay] : delays)
    {
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        EXPECT_EQ(d.getProcessingInfo().processingDelay, delay) << rate;
    }
    const std::pair<float, int> iterations[] = {{0.0f, 4}, {1.5f, 4}, {3.0f, 4}, {50.0f, 36}, {100.0f, 68}};
    for (const auto& [quality, count] : iterations)
    {
        Durureper d;
        d.setParameterValue(Durureper::qualityFactor, quality, nullptr, false);
        EXPECT_EQ(d.getIterationCount(), count) << quality;
    }
    EXPECT_EQ(Durureper().getName(), "DuRure 2");
}

TEST(Durureper, DetectedThresholdsRebuildClippedMusic)
{
    const auto c = clippedMusic(3 * 48000);
    Durureper d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
    const auto out = metrics::processAligned(d, {c.clipped})[0];
    EXPECT_EQ(d.getParameterValue(Durureper::detectThresholds), 0.0f);
    EXPECT_NEAR(d.getParameterValue(Durureper::positiveThreshold), -6.1f, 0.1f);
    EXPECT_EQ(d.getParameterValue(Durureper::negativeThreshold), d.getParameterValue(Durureper::positiveThreshold));
    const double before = sdrInClippedRuns(c, c.clipped);
    const double after = sdrInClippedRuns(c, out);
    EXPECT_GT(after - before, 6.0) << before << " -> " << after;
}

TEST(Durureper, UnclippedInputPassesUnchanged)
{
    const auto x = material::multitone(42, rate48k, 48000, 0.2);
    Durureper d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    EXPECT_GT(metrics::snrDb(x, metrics::processAligned(d, {x})[0]), 100.0);
}

// Every sample clipped, alternating in sign: no sample is reliable to match the energy to.
TEST(Durureper, FrameWithoutReliableSamplesStaysFinite)
{
    material::Samples x(48000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = i % 2 == 0 ? 0.9f : -0.9f;
    Durureper d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = metrics::processAligned(d, {x})[0];
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
}

TEST(Durureper, LinkedThresholdsFollowEachOther)
{
    struct Case
    {
        const char* what;
        int id;
        float value;
        void* sender;
        float expectedOther;
    };
    int someone = 0;
    const Case cases[] = {{"positive moves negative", Durureper::positiveThreshold, -10.0f, nullptr, -10.0f},
                          {"negative moves positive", Durureper::negativeThreshold, -12.0f, nullptr, -12.0f},
                          {"a small step does not", Durureper::positiveThreshold, -6.04f, nullptr, -6.0f},
                          {"a sender does not", Durureper::positiveThreshold, -10.0f, &someone, -6.0f}};
    for (const auto& c : cases)
    {
        Durureper d;
        d.setParameterValue(c.id, c.value, c.sender, true);
        const int other =
            c.id == Durureper::positiveThreshold ? Durureper::negativeThreshold : Durureper::positiveThreshold;
        EXPECT_FLOAT_EQ(d.getParameterValue(other), c.expectedOther) << c.what;
    }
    Durureper d;
    d.setParameterValue(Durureper::linkThresholds, 0.0f, nullptr, false);
    d.setParameterValue(Durureper::positiveThreshold, -20.0f, nullptr, false);
    EXPECT_FLOAT_EQ(d.getParameterValue(Durureper::negativeThreshold), -6.0f);
    d.setParameterValue(Durureper::linkThresholds, 1.0f, nullptr, false);
    EXPECT_FLOAT_EQ(d.getParameterValue(Durureper::negativeThreshold), -20.0f);
}

TEST(Durureper, HistogramSharesSumToTheChannelCount)
{
    Durureper d;
    ASSERT_TRUE(d.setFormat(defaultFormat(2, rate48k), defaultFormat(2, rate48k)));
    Signal32 block(2, 4, 0.0f);
    block.getWritePointer(0)[0] = -1.0f;
    block.getWritePointer(1)[3] = 1.0f;
    const auto h = d.createHistogram(block);
    ASSERT_EQ(h.getNumSamples(), 512);
    EXPECT_FLOAT_EQ(h.getReadPointer(0)[0], 0.25f);
    EXPECT_FLOAT_EQ(h.getReadPointer(0)[511], 0.25f);
    EXPECT_FLOAT_EQ(h.getReadPointer(0)[256], 1.5f);
    EXPECT_FLOAT_EQ(d.createHistogram(Signal32(2, 1, 0.5f)).getReadPointer(0)[384], 0.0f);
}

TEST(Durureper, DetectionWaitsWhileBypassed)
{
    Durureper d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
    d.process(zelvane::test::noise(1, 20000, 3, 0.5f), true);
    EXPECT_EQ(d.getParameterValue(Durureper::detectThresholds), 1.0f);
    d.process(zelvane::test::noise(1, 20000, 4, 0.5f), false);
    EXPECT_EQ(d.getParameterValue(Durureper::detectThresholds), 0.0f);
}
