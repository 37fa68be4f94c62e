#include "dsp/dynamics/Limiter.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/processor/StateBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zelvane::test::limiterTest
{
namespace
{
using velmor::audio::Limiter;
using velmor::audio::Signal32;

void set(Limiter& l, int index, float value)
{
    l.setParameterValue(index, value, nullptr, false);
}

/** Loud, bright programme: noise, a square wave near the top of the band and isolated clicks. */
class BrightMaterial
{
public:
    explicit BrightMaterial(unsigned seed) : m_random(seed) {}

    Signal32 next(int channels, int samples)
    {
        Signal32 s(channels, samples);
        for (int i = 0; i < samples; ++i, ++m_position)
        {
            const float square = (m_position / 3) % 2 == 0 ? 0.6f : -0.6f;
            const bool click = m_position % 9973 == 0;
            for (int c = 0; c < channels; ++c)
                s.getWritePointer(c)[i] =
                    click ? (c == 0 ? 1.0f : -1.0f) : 0.5f * m_noise(m_random) + square * (c + 1) / channels;
        }
        return s;
    }

private:
    std::mt19937 m_random;
    std::uniform_real_distribution<float> m_noise{-1.0f, 1.0f};
    long long m_position = 0;
};

class LimiterCeiling : public ::testing::TestWithParam<int>
{
};

// Ten minutes of loud, bright stereo at every factor: no output sample above the ceiling.
TEST_P(LimiterCeiling, OutputNeverExceedsTheCeiling)
{
    constexpr double rate = 48000.0;
    constexpr long long total = 10LL * 60 * 48000;
    const int factor = GetParam();
    {
        Limiter l;
        set(l, Limiter::oversamplingIndex, static_cast<float>(factor));
        ASSERT_TRUE(l.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        set(l, Limiter::inputLevelIndex, 12.0f);
        set(l, Limiter::outputLevelIndex, -1.0f);
        set(l, Limiter::attackIndex, 0.5f);
        set(l, Limiter::releaseIndex, 50.0f);
        const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
        BrightMaterial material(static_cast<unsigned>(factor));
        float peak = 0.0f;
        for (long long done = 0; done < total; done += 4096)
        {
            const Signal32 out = l.process(material.next(2, 4096), false);
            ASSERT_EQ(out.getNumSamples(), 4096);
            for (int c = 0; c < 2; ++c)
                peak = std::max(peak, peakFrom(out, c, 0));
        }
        EXPECT_LE(peak, ceiling);
        EXPECT_GT(peak, 0.9f * ceiling) << "the material reaches the ceiling";
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, LimiterCeiling, ::testing::Values(1, 2, 3, 4));

class LimiterGuard : public ::testing::TestWithParam<int>
{
};

// Oversampled, the gain path itself keeps loud, bright material under the ceiling after the
// down-converter: the clip behind it, a guard only, never has to act.
TEST_P(LimiterGuard, TheGuardClipStaysIdleOnBrightMaterial)
{
    const int factor = GetParam();
    Limiter l;
    set(l, Limiter::oversamplingIndex, static_cast<float>(factor));
    set(l, Limiter::inputLevelIndex, 6.0f);
    ASSERT_TRUE(l.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    BrightMaterial material(5);
    std::vector<Signal32> inputs(1);
    std::vector<Signal32> outputs;
    float peak = 0.0f;
    for (int block = 0; block < 20 * 48000 / 1024; ++block)
    {
        inputs[0] = material.next(2, 1024);
        l.process(inputs, outputs, false);
        peak = std::max(peak, peakFrom(outputs[0], 0, 0));
        peak = std::max(peak, peakFrom(outputs[0], 1, 0));
    }
    EXPECT_EQ(l.getGuardClipCount(), 0);
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, std::pow(10.0f, -(Limiter::oversampledHeadroomDb + 0.5f) / 20.0f)) << "still close to it";
}

INSTANTIATE_TEST_SUITE_P(Factors, LimiterGuard, ::testing::Values(2, 3, 4));

class LimiterPeakPlacement : public ::testing::TestWithParam<int>
{
};

// Oversampled, the gain path knows what the down-converter will make of the signal, so peaks land
// at the ceiling itself, not a safety margin under it, on bright material and on plain tones alike,
// and the guard still has nothing to do.
TEST_P(LimiterPeakPlacement, PeaksLandAtTheCeiling)
{
    const int factor = GetParam();
    for (double tone : {0.0, 100.0, 1000.0, 12000.0}) // 0: bright material
        for (float ceilingDb : {0.0f, -1.0f})
        {
            SCOPED_TRACE("tone " + std::to_string(tone) + " Hz, ceiling " + std::to_string(ceilingDb) + " dB");
            Limiter l;
            set(l, Limiter::oversamplingIndex, static_cast<float>(factor));
            set(l, Limiter::inputLevelIndex, 6.0f);
            set(l, Limiter::outputLevelIndex, ceilingDb);
            ASSERT_TRUE(l.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
            const float ceiling = std::pow(10.0f, ceilingDb / 20.0f);
            BrightMaterial material(11);
            long long position = 0;
            float peak = 0.0f;
            for (int block = 0; block < 5 * 48000 / 1024; ++block)
            {
                Signal32 in = material.next(2, 1024);
                if (tone > 0.0)
                    for (int i = 0; i < 1024; ++i, ++position)
                        for (int c = 0; c < 2; ++c)
                            in.getWritePointer(c)[i] =
                                0.9f * static_cast<float>(std::sin(2.0 * M_PI * tone * position / 48000.0));
                const Signal32 out = l.process(in, false);
                peak = std::max({peak, peakFrom(out, 0, 0), peakFrom(out, 1, 0)});
            }
            EXPECT_EQ(l.getGuardClipCount(), 0);
            EXPECT_LE(peak, ceiling);
            EXPECT_GE(20.0f * std::log10(peak / ceiling), -0.1f);
        }
}

INSTANTIATE_TEST_SUITE_P(Factors, LimiterPeakPlacement, ::testing::Values(2, 4));

TEST(Limiter, ReportedLatencyIsWhereAnImpulseComesOut)
{
    for (double rate : {44100.0, 48000.0})
        for (int factor : {1, 2, 3, 4})
            for (bool bypass : {false, true})
            {
                SCOPED_TRACE("rate " + std::to_string(rate) + " factor " + std::to_string(factor) +
                             (bypass ? " bypassed" : ""));
                Limiter l;
                set(l, Limiter::oversamplingIndex, static_cast<float>(factor));
                ASSERT_TRUE(l.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
                const auto info = l.getProcessingInfo();
                EXPECT_EQ(info.processingDelay, l.getOversamplingDelay());
                EXPECT_EQ(info.latency, static_cast<int>(std::nearbyint(7.5 * rate / 1000.0)));
                const int late = info.processingDelay + info.latency;
                EXPECT_EQ(l.getOversamplingDelay() == 0, factor == 1);
                Signal32 in(2, 4000, 0.0f);
                in.getWritePointer(0)[1000] = 0.5f;
                in.getWritePointer(1)[1700] = -0.5f;
                const Signal32 out = processInBlocks(l, in, bypass, static_cast<unsigned>(factor));
                EXPECT_EQ(peakIndex(out, 0), 1000 + late);
                EXPECT_EQ(peakIndex(out, 1), 1700 + late);
                // The converters cut off a little below half the rate, so an impulse loses some of
                // its top on the round trip.
                EXPECT_NEAR(out.getReadPointer(0)[1000 + late], 0.5f, factor == 1 ? 0.0f : 0.07f);
            }
}

TEST(Limiter, LookAheadLengthsFollowRateAndFactor)
{
    struct Case
    {
        double rate;
        int factor;
        float lookAheadMs;
        int lookAhead;
    };
    for (const Case& c :
         {Case{44100, 1, 7.5f, 331}, Case{44100, 2, 7.5f, 662}, Case{44100, 4, 7.5f, 1324}, Case{48000, 1, 7.5f, 360},
          Case{96000, 4, 7.5f, 2880}, Case{192000, 2, 7.5f, 2880}, Case{44100, 1, 0.0f, 3}, Case{44100, 4, 0.0f, 12}})
    {
        Limiter l;
        set(l, Limiter::oversamplingIndex, static_cast<float>(c.factor));
        set(l, Limiter::lookAheadIndex, c.lookAheadMs);
        ASSERT_TRUE(l.setFormat(defaultFormat(1, c.rate), defaultFormat(1, c.rate)));
        EXPECT_EQ(l.getLookAheadLength(), c.lookAhead) << c.rate << " x" << c.factor;
    }
}

// Below full scale the limiter only applies its two gains and the delay.
TEST(Limiter, QuietMaterialPassesWithItsGainsAndDelay)
{
    Limiter l;
    ASSERT_TRUE(l.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 44100.0)));
    set(l, Limiter::inputLevelIndex, 6.0f);
    set(l, Limiter::outputLevelIndex, -3.0f);
    const Signal32 in = noise(2, 5000, 9, 0.4f);
    const Signal32 out = processInBlocks(l, in);
    const float gain = std::pow(10.0f, 6.0f / 20.0f) * std::pow(10.0f, -3.0f / 20.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 331; i < 5000; ++i)
            ASSERT_NEAR(out.getReadPointer(c)[i], in.getReadPointer(c)[i - 331] * gain, 1e-5f);
}

// A click of 2 at 44.1 kHz: the output stays at full scale and the gain starts falling a whole
// look-ahead before the click comes out.
TEST(Limiter, ClickIsCaughtAndTheGainFallsAheadOfIt)
{
    Limiter l;
    ASSERT_TRUE(l.setFormat(defaultFormat(1, 44100.0), defaultFormat(1, 44100.0)));
    CollectingWriter gains;
    l.m_gainWriters.push_back(&gains);
    Signal32 in(1, 3000, 0.0f);
    in.getWritePointer(0)[1000] = 2.0f;
    const Signal32 out = processInBlocks(l, in);
    EXPECT_LE(peakFrom(out, 0, 0), 1.0f);
    EXPECT_NEAR(out.getReadPointer(0)[1331], 1.0f, 1e-5f);
    const auto& g = gains.channels.at(0);
    // Untouched until the click enters the window, half-way down half a window later (the
    // raised cosine is symmetric), at the limiting gain when the click comes out.
    EXPECT_GT(g[999], 0.99999f);
    EXPECT_NEAR(g[1000 + 331 / 2], 0.75f, 0.01f);
    EXPECT_NEAR(g[1331], 0.5f, 1e-3f);
}

class LimiterGain : public ::testing::TestWithParam<int>
{
};

// The limiter's own gain, read from its output against its delayed input: it falls ahead of a
// loud passage it sees coming, holds the passage's waveform (scaled, never clipped) and recovers
// over the release time afterwards. A clipper at the ceiling fails all three.
TEST_P(LimiterGain, FallsAheadHoldsTheWaveformAndReleases)
{
    constexpr double rate = 48000.0;
    const int factor = GetParam();
    Limiter l;
    set(l, Limiter::oversamplingIndex, static_cast<float>(factor));
    set(l, Limiter::autoReleaseIndex, 0.0f);
    set(l, Limiter::releaseIndex, 100.0f);
    ASSERT_TRUE(l.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    // 500 Hz: 0.5 for half a second, 2 (12 dB louder, 6 dB over the ceiling) for half a second,
    // then 0.5 again.
    const int loudFrom = 24000;
    const int loudTo = 48000;
    Signal32 in = cosine(1, 96000, 0.5f, 500.0, rate);
    for (int i = loudFrom; i < loudTo; ++i)
        in.getWritePointer(0)[i] *= 4.0f;
    const Signal32 out = processInBlocks(l, in);
    const int latency = l.getProcessingInfo().latency + l.getProcessingInfo().processingDelay;
    const int lookAhead = l.getLookAheadLength() / factor;
    ASSERT_GT(lookAhead, 100);

    // Output over delayed input where the input is well away from its zero crossings.
    auto ratios = [&](int from, int to)
    {
        std::vector<double> r;
        for (int i = from; i < to; ++i)
        {
            const float x = in.getReadPointer(0)[i - latency];
            if (std::fabs(x) > 0.2f)
                r.push_back(out.getReadPointer(0)[i] / x);
        }
        return r;
    };
    auto mean = [](const std::vector<double>& r)
    {
        double sum = 0.0;
        for (double v : r)
            sum += v;
        return r.empty() ? 0.0 : sum / static_cast<double>(r.size());
    };

    const int loudOut = loudFrom + latency;
    EXPECT_GT(mean(ratios(loudOut - lookAhead - 2000, loudOut - lookAhead - 100)), 0.999) << "untouched before";
    EXPECT_LT(mean(ratios(loudOut - 24, loudOut)), 0.6) << "down ahead of the loud passage";

    // Up to where the end of the passage enters the look-ahead window.
    const auto held = ratios(loudOut + 4800, loudTo + latency - lookAhead - 200);
    ASSERT_FALSE(held.empty());
    const auto [low, high] = std::minmax_element(held.begin(), held.end());
    EXPECT_NEAR(*low, 0.5, 0.02);
    EXPECT_LT(*high - *low, 0.01) << "one gain over each cycle: the waveform is held, not clipped";
    EXPECT_LE(peakFrom(out, 0, 0), 1.0f);

    const int quietOut = loudTo + latency;
    EXPECT_LT(mean(ratios(quietOut + 480, quietOut + 960)), 0.9) << "still recovering 10 to 20 ms later";
    EXPECT_GT(mean(ratios(quietOut + 30000, quietOut + 31000)), 0.98) << "recovered after six release times";
}

INSTANTIATE_TEST_SUITE_P(Factors, LimiterGain, ::testing::Values(1, 2, 4));

TEST(Limiter, ChannelLinkingMovesTowardsTheStrongestReduction)
{
    Signal32 gains(2, 1);
    gains.getWritePointer(0)[0] = 1.0f;
    gains.getWritePointer(1)[0] = 0.5f;
    struct Case
    {
        float linking;
        float first;
        float second;
    };
    for (const Case& c : {Case{0.0f, 1.0f, 0.5f}, Case{50.0f, 0.75f, 0.5f}, Case{100.0f, 0.5f, 0.5f}})
    {
        const Signal32 linked = Limiter::applyChannelLinking(gains, c.linking);
        EXPECT_FLOAT_EQ(linked.getReadPointer(0)[0], c.first) << c.linking;
        EXPECT_FLOAT_EQ(linked.getReadPointer(1)[0], c.second) << c.linking;
    }
}

TEST(Limiter, NonFiniteValuesAreRefusedAlsoWhenAStateIsLoaded)
{
    Limiter source;
    source.setParameterValue(Limiter::outputLevelIndex, -3.25f, nullptr, false);
    const auto state = saveStateBytes(source);
    for (float bad : {std::nanf(""), INFINITY, -INFINITY})
    {
        const auto patched = withStoredValuesReplaced(state, {-3.25f}, bad);
        Limiter target;
        target.setParameterValue(Limiter::outputLevelIndex, -1.0f, nullptr, false);
        loadStateBytes(target, patched);
        EXPECT_EQ(target.getParameterValue(Limiter::outputLevelIndex), -1.0f);
        target.setParameterValue(Limiter::inputLevelIndex, bad, nullptr, true);
        EXPECT_EQ(target.getParameterValue(Limiter::inputLevelIndex), 0.0f);
    }
}

TEST(Limiter, ProcessesWithFlushToZeroOnAnyThread)
{
    Limiter l;
    ASSERT_TRUE(l.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    ModeWriter writer;
    l.m_gainWriters.push_back(&writer);
    const unsigned int after = processOnThreadWithoutFlushToZero(l, noise(2, 512, 3, 0.5f));
    EXPECT_EQ(writer.mode & flushToZeroBits, flushToZeroBits);
    EXPECT_EQ(after & flushToZeroBits, 0u);
}

TEST(Limiter, ParameterTableHasItsNamesAndRanges)
{
    Limiter l;
    ASSERT_EQ(l.getNumOfParameters(), 9);
    expectParameterRows(l, {{0, "Input level", 0, 32, 0},
                            {1, "Output level", -32, 0, 0},
                            {2, "Attack time", 0.01f, 500, 2},
                            {3, "Release time", 1, 5000, 1000},
                            {4, "Look-ahead time", 0, 30, 7.5f},
                            {5, "Peak channel linking", 0, 100, 50},
                            {6, "Compressor channel linking", 0, 100, 100},
                            {7, "Oversampling", 1, 4, 1},
                            {8, "Auto-Release", 0, 1, 1}});
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(l.getParameterDescription(i).automatable, i != Limiter::lookAheadIndex) << i;
    EXPECT_TRUE(l.getParameterDescription(Limiter::oversamplingIndex).discrete);
    EXPECT_EQ(l.getName(), "Limit");
}
} // namespace
} // namespace zelvane::test::limiterTest
