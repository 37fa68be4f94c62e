#include "dsp/restoration/declip/Durureper.h"

#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/dsp/restoration/TonalMaterial.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace durureperTest
{
using velmor::audio::ClippedRegion;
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

/** The music scaled to peak at full scale, and the same clipped at half of it. */
Clipped clippedAtHalf(material::Samples music)
{
    Clipped c;
    c.clean = std::move(music);
    float peak = 0.0f;
    for (float s : c.clean)
        peak = std::max(peak, std::abs(s));
    for (auto& s : c.clean)
        s /= peak;
    c.clipped = material::hardClipped(c.clean, 0.5f);
    return c;
}

Clipped clippedMusic(size_t length)
{
    return clippedAtHalf(material::multitone(41, rate48k, length));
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
    // Clipped noise, which is decided on as soon as enough of it is seen.
    const auto clippedNoise = [](uint32_t seed)
    {
        auto s = zelvane::test::noise(1, 20000, seed, 1.0f);
        for (int i = 0; i < s.getNumSamples(); ++i)
            s.getWritePointer(0)[i] = std::clamp(s.getReadPointer(0)[i], -0.5f, 0.5f);
        return s;
    };
    d.process(clippedNoise(3), true);
    EXPECT_EQ(d.getParameterValue(Durureper::detectThresholds), 1.0f);
    d.process(clippedNoise(4), false);
    EXPECT_EQ(d.getParameterValue(Durureper::detectThresholds), 0.0f);
}

// A run that is still clipped at the last sample looked at (n - 2) is a region too, in either
// sign and beside runs that end inside the frame.
TEST(Durureper, RunOpenAtTheFrameEndIsARegion)
{
    struct Case
    {
        const char* what;
        int firstFromEnd;
        float level;
        bool runInside;
    };
    const Case cases[] = {{"positive run to the end", 6, 1.0f, false},
                          {"negative run to the end", 3, -1.0f, false},
                          {"after a closed run", 10, 1.0f, true}};
    for (const auto& c : cases)
    {
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const int n = d.getAnalysisWindow().getNumSamples();
        Signal32 frame(1, n, 0.0f);
        for (int i = n - c.firstFromEnd; i < n; ++i)
            frame.getWritePointer(0)[i] = c.level;
        if (c.runInside)
            for (int i = n / 2; i < n / 2 + 4; ++i)
                frame.getWritePointer(0)[i] = 1.0f;
        Signal32 limit;
        Signal32 reliable;
        const auto regions = d.findClippedRegions(frame, limit, reliable);
        ASSERT_EQ(regions.size(), c.runInside ? 2u : 1u) << c.what;
        EXPECT_EQ(regions.back().first, n - c.firstFromEnd) << c.what;
        EXPECT_EQ(regions.back().last, n - 2) << c.what;
        if (c.runInside)
        {
            EXPECT_EQ(regions.front().first, n / 2) << c.what;
            EXPECT_EQ(regions.front().last, n / 2 + 3) << c.what;
        }
    }
}

namespace
{
/** Decaying piano-like notes (partials 1 to 6, decaying over about a second) peaking at full
    scale after a lead-in of the given level and length, then clipped at half of full scale. */
Clipped clippedPiano(double leadInSeconds, double leadInLevel)
{
    const auto lead = static_cast<size_t>(leadInSeconds * rate48k);
    const size_t length = lead + static_cast<size_t>(3.0 * rate48k);
    material::Samples clean(length, 0.0f);
    const double notes[] = {220.0, 277.2, 329.6, 440.0};
    for (size_t note = 0; note < 4; ++note)
    {
        const size_t onset = lead + note * static_cast<size_t>(0.6 * rate48k);
        for (size_t i = onset; i < length; ++i)
        {
            const double t = static_cast<double>(i - onset) / rate48k;
            double v = 0.0;
            for (int h = 1; h <= 6; ++h)
                v += std::exp(-t * (1.5 + h)) / h * std::sin(2.0 * M_PI * notes[note] * h * t + h);
            clean[i] += static_cast<float>(v);
        }
    }
    const auto noise = material::whiteNoise(77, lead);
    for (size_t i = 0; i < lead; ++i)
        clean[i] = static_cast<float>(leadInLevel) * noise[i];
    return clippedAtHalf(std::move(clean));
}
} // namespace

// Clipped tonal material is rebuilt close to its original, over the clipped samples and over the
// whole signal, with the thresholds set or detected (the clipped input: 12 to 13 dB and 17.5 to
// 19 dB).
TEST(Durureper, RebuildsClippedTonesCloseToTheOriginal)
{
    struct Case
    {
        const char* what;
        Clipped material;
        bool detect;
        double leastSdrInRuns;
        double leastSiSdr;
    };
    const Case cases[] = {{"music, thresholds set", clippedMusic(3 * 48000), false, 30.0, 35.5},
                          {"music, thresholds detected", clippedMusic(3 * 48000), true, 24.0, 29.4},
                          {"piano, thresholds set", clippedPiano(1.0, 0.0), false, 24.0, 29.0}};
    for (const auto& c : cases)
    {
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        if (c.detect)
            d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
        else
            d.setParameterValue(Durureper::positiveThreshold, -6.1f, nullptr, false);
        const auto out = metrics::processAligned(d, {c.material.clipped})[0];
        const double inRuns = sdrInClippedRuns(c.material, out);
        const double whole = metrics::siSdrDb(c.material.clean, out);
        EXPECT_GT(inRuns, c.leastSdrInRuns) << c.what;
        EXPECT_GT(whole, c.leastSiSdr) << c.what;
    }
}

// Dense music (chords, bass, drums and noise) needs a model of a much higher order than a few
// tones, which a model of that order would only overfit: clipped, it is rebuilt close to its
// original, and left unclipped at full scale, the default thresholds take its loudest peaks for
// clipped and rebuild them with little harm (the clipped input: 14 dB over the clipped samples,
// 21 dB).
TEST(Durureper, RebuildsDenseMusicCloseToTheOriginal)
{
    struct Case
    {
        const char* what;
        bool clipped;
        double leastSdrInRuns;
        double leastSiSdr;
    };
    const Case cases[] = {{"clipped at half, thresholds detected", true, 20.3, 27.0},
                          {"unclipped at full scale, default thresholds", false, 0.0, 28.5}};
    const auto c = clippedAtHalf(material::denseMusic(43, rate48k, 4 * 48000));
    for (const auto& k : cases)
    {
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        if (k.clipped)
            d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
        const auto out = metrics::processAligned(d, {k.clipped ? c.clipped : c.clean})[0];
        const double whole = metrics::siSdrDb(c.clean, out);
        if (k.clipped)
        {
            EXPECT_GT(sdrInClippedRuns(c, out), k.leastSdrInRuns) << k.what;
        }
        EXPECT_GT(whole, k.leastSiSdr) << k.what;
    }
}

// Clipping only lowers magnitudes: every rebuilt sample keeps its run's sign and at least the
// magnitude it came in with, and the samples between the runs pass unchanged.
TEST(Durureper, RebuiltSamplesStayBeyondWhatCameIn)
{
    const auto c = clippedMusic(2 * 48000);
    Durureper d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    d.setParameterValue(Durureper::positiveThreshold, -6.1f, nullptr, false);
    const auto out = metrics::processAligned(d, {c.clipped})[0];
    const float level = std::pow(10.0f, -6.1f / 20.0f);
    int rebuilt = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float x = c.clipped[i];
        if (std::abs(x) < level)
        {
            ASSERT_EQ(out[i], x) << i;
            continue;
        }
        ASSERT_GE(x > 0.0f ? out[i] : -out[i], std::abs(x)) << i;
        rebuilt += out[i] != x ? 1 : 0;
    }
    EXPECT_GT(rebuilt, 1000);
}

// While detection waits for clipping of both signs, a sign already clipped is repaired at its
// level; the other passes unchanged.
TEST(Durureper, OneSidedClippingIsRepairedWhileDetecting)
{
    Clipped c;
    c.clean = clippedMusic(2 * 48000).clean;
    c.clipped = c.clean;
    for (auto& s : c.clipped)
        s = std::max(s, -0.5f);
    Durureper d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
    const auto out = metrics::processAligned(d, {c.clipped})[0];
    EXPECT_EQ(d.getParameterValue(Durureper::detectThresholds), 1.0f);
    for (size_t i = 0; i < out.size(); ++i)
    {
        if (c.clipped[i] > 0.0f)
        {
            ASSERT_EQ(out[i], c.clipped[i]) << i;
        }
    }
    EXPECT_GT(sdrInClippedRuns(c, out), 18.0) << sdrInClippedRuns(c, c.clipped);
}

// A sign whose clipping shows in flat runs is repaired from its first runs on, not only once
// detection has counted its material for a while: the blocks of the wait are output before it
// ends, and a note clipping one sign at its onset kept them unrepaired.
TEST(Durureper, ClippingAtTheFirstOnsetIsRepairedWhileDetecting)
{
    const auto partials = [](double sign)
    {
        material::Samples x(2 * 48000, 0.0f);
        for (size_t i = 24000; i < x.size(); ++i)
        {
            const double t = static_cast<double>(i - 24000) / rate48k;
            x[i] = static_cast<float>(sign * std::exp(-0.5 * t) *
                                      (std::sin(2.0 * M_PI * 330.0 * t) + 0.5 * std::cos(2.0 * M_PI * 660.0 * t)));
        }
        return x;
    };
    struct Case
    {
        const char* what;
        material::Samples music;
    };
    const Case cases[] = {
        {"piano, its first note clipped below only", material::decayingPiano(1038, rate48k, 3 * 48000, 1.0)},
        {"two partials, clipped above first", partials(1.0)},
        {"two partials, clipped below first", partials(-1.0)}};
    for (const auto& c : cases)
    {
        const auto clipped = clippedAtHalf(c.music);
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
        const auto out = metrics::processAligned(d, {clipped.clipped})[0];
        // The first 0.15 s from the first clipped sample on.
        const auto first = static_cast<size_t>(
            std::find_if(clipped.clipped.begin(), clipped.clipped.end(), [](float s) { return std::abs(s) >= 0.5f; }) -
            clipped.clipped.begin());
        const size_t end = std::min(first + 7200, clipped.clean.size());
        Clipped opening;
        opening.clean.assign(clipped.clean.begin() + first, clipped.clean.begin() + end);
        opening.clipped.assign(clipped.clipped.begin() + first, clipped.clipped.begin() + end);
        const material::Samples rebuilt(out.begin() + first, out.begin() + end);
        EXPECT_GT(sdrInClippedRuns(opening, rebuilt), sdrInClippedRuns(opening, opening.clipped) + 3.0) << c.what;
    }
}

// Before detection has waited its time, unclipped peaks stay as they are, even where samples
// repeat at 16 bits.
TEST(Durureper, UnclippedPeaksAreKeptWhileDetectionWaits)
{
    const auto tone = [](double frequency, bool sixteenBits)
    {
        material::Samples x(48000);
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double v = 0.8 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate48k);
            x[i] = static_cast<float>(sixteenBits ? std::round(v * 32767.0) / 32767.0 : v);
        }
        return x;
    };
    struct Case
    {
        const char* what;
        material::Samples music;
    };
    const Case cases[] = {{"110 Hz", tone(110.0, false)},
                          {"110 Hz at 16 bits", tone(110.0, true)},
                          {"40 Hz at 16 bits", tone(40.0, true)},
                          {"multitone at 16 bits", []
                           {
                               auto x = material::multitone(41, rate48k, 48000);
                               for (auto& s : x)
                                   s = static_cast<float>(std::round(s * 32767.0) / 32767.0);
                               return x;
                           }()}};
    for (const auto& c : cases)
    {
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
        const auto out = metrics::processAligned(d, {c.music})[0];
        // The samples output before 0.15 s of input have been counted.
        const auto early = static_cast<size_t>(7200 - d.getProcessingInfo().processingDelay);
        for (size_t i = 0; i < early; ++i)
            ASSERT_EQ(out[i], c.music[i]) << c.what << ", " << i;
    }
}

// The thresholds come from the first loud stretch, not from a quiet start: silence or faint noise
// before the music must not pull them down to the bottom of the range.
TEST(Durureper, DetectedThresholdsIgnoreAQuietStart)
{
    struct Case
    {
        const char* what;
        double leadIn;
        double leadInLevel;
    };
    const Case cases[] = {{"silent second", 1.0, 0.0},
                          {"faint noise", 1.5, 0.002},
                          {"quiet noise", 1.5, 0.03},
                          {"loud at once", 0.0, 0.0}};
    for (const auto& c : cases)
    {
        const auto piano = clippedPiano(c.leadIn, c.leadInLevel);
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
        const auto out = metrics::processAligned(d, {piano.clipped})[0];
        EXPECT_EQ(d.getParameterValue(Durureper::detectThresholds), 0.0f) << c.what;
        EXPECT_NEAR(d.getParameterValue(Durureper::positiveThreshold), -6.1f, 0.3f) << c.what;
        EXPECT_GT(metrics::siSdrDb(piano.clean, out), metrics::siSdrDb(piano.clean, piano.clipped)) << c.what;
    }
}

// Without clipped samples piled up at the edge of the levels, detection keeps counting; after
// ten seconds of unclipped material it decides on what it has.
TEST(Durureper, UnclippedMaterialIsDecidedOnAfterTenSeconds)
{
    Durureper d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
    for (unsigned block = 0; block < 105; ++block)
    {
        d.process(zelvane::test::noise(1, 4800, block, 0.5f), false);
        ASSERT_EQ(d.getParameterValue(Durureper::detectThresholds), block + 1 < 100 ? 1.0f : 0.0f) << block;
    }
}

// Detected thresholds are told on the thread that asks for them, never from inside process.
TEST(Durureper, DetectionNotifiesOnlyWhenAsked)
{
    const auto c = clippedMusic(48000);
    Durureper d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    zelvane::test::ProcessNotificationListener listener;
    d.addListener(&listener);
    d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
    Signal32 block(1, 48000);
    std::copy(c.clipped.begin(), c.clipped.end(), block.getWritePointer(0));
    listener.processWatched(d, block);
    EXPECT_EQ(listener.duringProcess, 0);
    ASSERT_EQ(d.getParameterValue(Durureper::detectThresholds), 0.0f);
    listener.deliverPendingFrom(d);
    const float detected = d.getParameterValue(Durureper::positiveThreshold);
    const std::vector<std::pair<int, float>> expected = {{Durureper::positiveThreshold, detected},
                                                         {Durureper::negativeThreshold, detected},
                                                         {Durureper::detectThresholds, 0.0f}};
    EXPECT_EQ(listener.changes, expected);
    listener.deliverPendingFrom(d);
    EXPECT_TRUE(listener.changes.empty());
    d.removeListener(&listener);
}

// Once running, a block allocates nothing: repaired, bypassed, with gains and while the
// thresholds are detected, as long as the caller lets go of the previous output.
// The calls before a block is due share its repair by what it costs, and the last pass goes
// ahead as far as the input allows: no call, due or not, takes the bulk of a block's work, however
// unevenly that falls among its passes and their solves, nor after the thresholds change from a
// setting whose blocks took far more.
TEST(Durureper, CallsShareABlocksRepairByItsCost)
{
    struct Case
    {
        const char* what;
        float thresholdDb;
        float quality;
        bool noise;
        /** The setting before a change, when not the same. */
        float beforeDb;
        float beforeQuality;
    };
    const Case cases[] = {
        {"noise, a third clipped", -24.0f, 50.0f, true, -24.0f, 50.0f},
        {"noise, a third clipped after nearly all with most passes", -24.0f, 50.0f, true, -48.0f, 100.0f},
        {"music clipped at half, most passes", -6.1f, 100.0f, false, -6.1f, 100.0f}};
    std::mt19937 random(3);
    std::normal_distribution<float> gaussian(0.0f, 0.1f);
    // Four calls' worth of noise over and over: blocks whose work differs, but not by much more
    // than twice, as a repair that takes what a call may needs.
    material::Samples noise(2 * 2048);
    for (auto& v : noise)
        v = gaussian(random);
    const auto music = clippedMusic(48000).clipped;
    constexpr int changeAt = 40;
    for (const auto& c : cases)
    {
        // With a change, the calls from it on.
        const int from = c.beforeDb != c.thresholdDb || c.beforeQuality != c.quality ? changeAt : 0;
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(2, rate48k), defaultFormat(2, rate48k)));
        d.setParameterValue(Durureper::positiveThreshold, c.beforeDb, nullptr, false);
        d.setParameterValue(Durureper::qualityFactor, c.beforeQuality, nullptr, false);
        Signal32 block(2, 512);
        double largestCall = 0.0;
        double largestBlock = 0.0;
        double sinceDue = 0.0;
        for (int b = 0; b < changeAt + 50; ++b)
        {
            if (b == changeAt)
            {
                d.setParameterValue(Durureper::positiveThreshold, c.thresholdDb, nullptr, false);
                d.setParameterValue(Durureper::qualityFactor, c.quality, nullptr, false);
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    const auto n = static_cast<size_t>(b * 512 + i);
                    block.getWritePointer(ch)[i] = c.noise ? noise[n % 2048 + static_cast<size_t>(ch) * 2048]
                                                           : music[(n + static_cast<size_t>(ch) * 7919) % music.size()];
                }
            const bool due = d.process(block, false).getNumSamples() > 0;
            if (b < from)
                continue;
            largestCall = std::max(largestCall, d.getLastCallWork());
            sinceDue += d.getLastCallWork();
            if (due)
            {
                largestBlock = std::max(largestBlock, sinceDue);
                sinceDue = 0.0;
            }
        }
        EXPECT_GT(largestBlock, Durureper::callWork) << c.what;
        EXPECT_LE(largestCall, 0.7 * largestBlock) << c.what;
    }
}

// On noise clipped nearly all over, from the start or after a change, each block takes about twice
// what a call may, and blocks differ by up to twice: every call keeps up with the blocks' pace, so
// that hardly any takes far more than the calls' mean, neither the one a block is due in nor the
// first after a change, and none of the first few after a change takes much more.
TEST(Durureper, CallsKeepThePaceOfDenseClipping)
{
    struct Case
    {
        const char* what;
        float beforeDb;
        float thresholdDb;
        bool freshNoise;
    };
    const Case cases[] = {{"nearly all clipped, the same noise over and over", -48.0f, -48.0f, false},
                          {"nearly all clipped after none, the same noise", -6.0f, -48.0f, false},
                          {"nearly all clipped after a third, the same noise", -24.0f, -48.0f, false},
                          {"nearly all clipped after none, fresh noise", -6.0f, -48.0f, true}};
    constexpr int changeAt = 40;
    constexpr int calls = 60;
    for (const auto& c : cases)
    {
        std::mt19937 random(3);
        std::normal_distribution<float> gaussian(0.0f, 0.1f);
        std::vector<Signal32> repeated(4, Signal32(2, 512));
        for (auto& block : repeated)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    block.getWritePointer(ch)[i] = gaussian(random);
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(2, rate48k), defaultFormat(2, rate48k)));
        d.setParameterValue(Durureper::positiveThreshold, c.beforeDb, nullptr, false);
        Signal32 fresh(2, 512);
        std::vector<double> work;
        for (int b = 0; b < changeAt + calls; ++b)
        {
            if (b == changeAt)
                d.setParameterValue(Durureper::positiveThreshold, c.thresholdDb, nullptr, false);
            for (int ch = 0; ch < 2 && c.freshNoise; ++ch)
                for (int i = 0; i < 512; ++i)
                    fresh.getWritePointer(ch)[i] = gaussian(random);
            d.process(c.freshNoise ? fresh : repeated[static_cast<size_t>(b % 4)], false);
            if (b >= changeAt)
                work.push_back(d.getLastCallWork());
        }
        double total = 0.0;
        for (const double w : work)
            total += w;
        const double mean = total / calls;
        EXPECT_GT(mean, 0.8 * Durureper::callWork) << c.what;
        const auto far = std::count_if(work.begin(), work.end(), [mean](double w) { return w > 1.5 * mean; });
        EXPECT_LE(far, calls / 12) << c.what;
        // The first blocks of a new setting have no blocks before to go by: their work is spread
        // as evenly as that of the blocks after them.
        const double firstLargest = *std::max_element(work.begin(), work.begin() + 8);
        EXPECT_TRUE(c.beforeDb == c.thresholdDb || firstLargest <= 1.3 * mean) << c.what << ": " << firstLargest;
    }
}

// The output is the same whatever the sizes of the calls, also on clipping so dense that the
// clusters of a block's last pass run to the end of its look-ahead, past which a call's input may go.
TEST(Durureper, DenseClippingIsRepairedTheSameWhateverTheCallSizes)
{
    const float thresholdsDb[] = {-48.0f, -24.0f, -18.0f};
    std::mt19937 random(3);
    std::normal_distribution<float> gaussian(0.0f, 0.1f);
    constexpr int length = 96000;
    material::Samples noise(2 * length);
    for (auto& v : noise)
        v = gaussian(random);
    for (const float thresholdDb : thresholdsDb)
    {
        std::vector<material::Samples> outputs;
        for (const int size : {512, 300, 1000})
        {
            Durureper d;
            ASSERT_TRUE(d.setFormat(defaultFormat(2, rate48k), defaultFormat(2, rate48k)));
            d.setParameterValue(Durureper::positiveThreshold, thresholdDb, nullptr, false);
            material::Samples out;
            Signal32 block(2, size);
            for (int from = 0; from + size <= length; from += size)
            {
                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n(noise.begin() + ch * length + from, size, block.getWritePointer(ch));
                const auto y = d.process(block, false);
                for (int i = 0; i < y.getNumSamples(); ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        out.push_back(y.getReadPointer(ch)[i]);
            }
            outputs.push_back(std::move(out));
        }
        for (size_t k = 1; k < outputs.size(); ++k)
        {
            const size_t common = std::min(outputs[0].size(), outputs[k].size());
            ASSERT_GT(common, static_cast<size_t>(length));
            for (size_t i = 0; i < common; ++i)
                ASSERT_EQ(outputs[0][i], outputs[k][i]) << thresholdDb << " dB, size " << k << ", " << i;
        }
    }
}

TEST(Durureper, ProcessingAllocatesNothingOnceRunning)
{
    struct Case
    {
        const char* what;
        float inputGainDb;
        float outputGainDb;
        bool bypass;
        bool detect;
    };
    const Case cases[] = {{"repair", 0.0f, 0.0f, false, false},
                          {"gains", 3.0f, -2.0f, false, false},
                          {"bypass with gains", 3.0f, -2.0f, true, false},
                          {"detecting", 0.0f, 0.0f, false, true}};
    const auto left = clippedMusic(24000).clipped;
    const auto right = material::hardClipped(material::multitone(9, rate48k, 24000, 0.8), 0.4f);
    for (const auto& c : cases)
    {
        Durureper d;
        ASSERT_TRUE(d.setFormat(defaultFormat(2, rate48k), defaultFormat(2, rate48k)));
        d.setParameterValue(Durureper::inputGain, c.inputGainDb, nullptr, false);
        d.setParameterValue(Durureper::outputGain, c.outputGainDb, nullptr, false);
        d.setParameterValue(Durureper::qualityFactor, 0.0f, nullptr, false);
        Signal32 block(2, 1000);
        const auto run = [&](int blocks)
        { zelvane::test::processLoopedStereo(d, block, left, right, blocks, c.bypass); };
        run(20);
        // The editor's copies may be held meanwhile: the processing writes its own.
        const Signal32 heldInput = d.getInputHistogram();
        const Signal32 heldOutput = d.getOutputHistogram();
        ASSERT_EQ(heldOutput.getNumSamples(), Durureper::histogramBins);
        if (c.detect)
            d.setParameterValue(Durureper::detectThresholds, 1.0f, nullptr, false);
        EXPECT_EQ(zelvane::test::allocationsDuring([&] { run(30); }), 0) << c.what;
        EXPECT_EQ(d.getParameterValue(Durureper::detectThresholds), 0.0f) << c.what;
        // A reset (a new take) empties what the editor shows, not the storage behind it.
        d.reset();
        EXPECT_TRUE(d.getOutputHistogram().isEmpty()) << c.what;
        EXPECT_EQ(zelvane::test::allocationsDuring([&] { run(30); }), 0) << c.what << ", after a reset";
        EXPECT_EQ(d.getOutputHistogram().getNumSamples(), Durureper::histogramBins) << c.what;
    }
}
} // namespace durureperTest

namespace durureperTest
{
// The storage the processing goes round, the dry signal's queue among it, is written where the
// format is set: otherwise its pages come in on the processing thread, one every block or two
// until it has gone round once.
TEST(Durureper, BlocksAfterTheFirstTouchNoNewStorage)
{
    if (!zelvane::test::touchedPagesAreTheCodes)
        GTEST_SKIP() << zelvane::test::touchedPagesInflated;
    std::mt19937 random(5);
    std::normal_distribution<float> gaussian(0.0f, 0.3f);
    Signal32 block(2, 512);
    const auto pagesFor = [&](Durureper& d, int blocks)
    {
        long pages = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    block.getWritePointer(c)[i] = gaussian(random);
            const long before = zelvane::test::touchedPagesOfThisThread();
            (void)d.process(block, false);
            pages += zelvane::test::touchedPagesOfThisThread() - before;
        }
        return pages;
    };
    // Each kept alive, so that none takes over the pages another has given back.
    std::vector<std::unique_ptr<Durureper>> kept;
    const auto fresh = [&]
    {
        kept.push_back(std::make_unique<Durureper>());
        EXPECT_TRUE(kept.back()->setFormat(defaultFormat(2, rate48k), defaultFormat(2, rate48k)));
        return kept.back().get();
    };
    pagesFor(*fresh(), 64); // the code's own pages
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        auto& d = *fresh();
        pagesFor(d, 8);
        EXPECT_LE(pagesFor(d, 64), 2) << "after the first blocks";
        d.reset();
        EXPECT_LE(pagesFor(d, 64), 2) << "after a reset";
    }
}
} // namespace durureperTest
