/*
 * Runs a chorus on sines and noise and measures the result against formulas, against fixed bounds
 * or against a second instance. Parameters are set before the format, or between blocks where a
 * change while running is the subject, and the audio then passes through in consecutive blocks
 * because the delays and sweeps carry state from one to the next. Tests of the voices alone first
 * switch off the dry signal and the amplitude modulation, so that only the delayed and filtered
 * signal remains. The equalizer is checked twice: as a magnitude curve against closed formulas,
 * and through the level of the finished diffusion filters.
 */
#include "dsp/effects/Chorus.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/effects/EffectMeasures.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

namespace zelvane::test::chorusTest
{
namespace
{
using velmor::audio::Chorus;
using velmor::audio::Signal32;

constexpr double pi = 3.14159265358979323846;
// The sine, the phase windows and the level measure are all tied to this rate, at which 1 ms is 48
// samples and also one period of 1 kHz.
constexpr double rate = 48000.0;

Signal32 sine(int channels, int length, double frequency, float amplitude)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            s.getWritePointer(c)[k] = amplitude * static_cast<float>(std::sin(2.0 * pi * frequency * k / rate));
    return s;
}

// Joins the outputs of consecutive blocks; the last block is cut to what remains, so 7800 samples
// in blocks of 4096 go through as 4096 and 3704.
Signal32 processFixedBlocks(Chorus& chorus, const Signal32& in, int block)
{
    Signal32 out(in.getNumChannels(), in.getNumSamples(), 0.0f);
    for (int start = 0; start < in.getNumSamples(); start += block)
    {
        const int n = std::min(block, in.getNumSamples() - start);
        const Signal32 y = chorus.process(in.extractSection(start, n), false);
        for (int c = 0; c < in.getNumChannels(); ++c)
            std::copy(y.getReadPointer(c), y.getReadPointer(c) + n, out.getWritePointer(c) + start);
    }
    return out;
}

/** Only the wet path: no dry signal, no amplitude modulation. */
void wetOnly(Chorus& c)
{
    set(c, Chorus::bypassDryIndex, 1.0f);
    set(c, Chorus::amplitudeModulationDepthIndex, 0.0f);
}

/** The normalised cross-correlation of two sequences at a lag (b shifted later by lag). */
double correlation(const std::vector<float>& a, const std::vector<float>& b, int lag)
{
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (size_t k = 0; k < a.size(); ++k)
    {
        // With a lag of 3, sample k of a meets sample k + 3 of b. Pairs that fall outside b add
        // nothing to ab while aa and bb keep the full energy, so a small overlap at a large lag
        // can't inflate the result.
        const long j = static_cast<long>(k) + lag;
        if (j >= 0 && j < static_cast<long>(b.size()))
            ab += static_cast<double>(a[k]) * b[static_cast<size_t>(j)];
        aa += static_cast<double>(a[k]) * a[k];
    }
    for (float v : b)
        bb += static_cast<double>(v) * v;
    // Stays between -1 and 1. Both sequences need some energy, since a silent one makes the
    // divisor zero.
    return ab / std::sqrt(aa * bb);
}

// Looks at lags in both directions and at the absolute value, so a shifted or inverted copy counts
// as correlated too.
double largestCorrelation(const std::vector<float>& a, const std::vector<float>& b, int lags)
{
    double largest = 0.0;
    for (int lag = -lags; lag <= lags; ++lag)
        largest = std::max(largest, std::abs(correlation(a, b, lag)));
    return largest;
}

struct SwingCase
{
    float rateHz;
    float depthPercent;
};

class ChorusSwing : public ::testing::TestWithParam<SwingCase>
{
};

// A voice delays by a constant minus D cos(2 pi rate t), D = depth x 5 / rate ms; a steady sine
// through it comes out with the phase c + 2 pi f D cos(2 pi rate t).
TEST_P(ChorusSwing, AVoiceDelaySwingsAtTheSetRateAndDepth)
{
    const SwingCase& t = GetParam();
    Chorus chorus;
    wetOnly(chorus);
    set(chorus, Chorus::voiceCountIndex, 1.0f);
    set(chorus, Chorus::frequencyModulationRateIndex, t.rateHz);
    set(chorus, Chorus::frequencyModulationDepthIndex, t.depthPercent);
    ASSERT_TRUE(chorus.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    const double f = 1000.0;
    const int from = 4800;
    // Two seconds hold a whole number of sweep periods at each tested rate, one at 0.5 Hz and
    // eight at 4 Hz, so the sums over the sweep's cosine and sine below separate cleanly.
    const int seconds = 2;
    // The extra 48 samples feed the last phase window, which reaches 47 samples past its start.
    const Signal32 out = processFixedBlocks(chorus, sine(1, from + seconds * 48000 + 48, f, 0.5f), 480);
    const float* y = out.getReadPointer(0);

    // Phase against sin(w t), each over one period of the sine.
    std::vector<double> phase;
    double previous = 0.0;
    for (int k = from; k < from + seconds * 48000; ++k)
    {
        // Over exactly one period the product terms at twice the frequency cancel, and atan2 of
        // the two sums gives the phase of the output. The reference uses the absolute position j,
        // so the phases of all windows share one origin.
        double i = 0.0;
        double q = 0.0;
        for (int j = k; j < k + 48; ++j)
        {
            i += y[j] * std::sin(2.0 * pi * f * j / rate);
            q += y[j] * std::cos(2.0 * pi * f * j / rate);
        }
        double p = std::atan2(q, i);
        // Undoes the jump of atan2 at its edge by taking the shortest step from the previous
        // phase. From 3.1 to -3.1 the step is 0.08 and not -6.2, so the track goes on to 3.18. The
        // tested swings exceed pi and would wrap without this.
        if (!phase.empty())
            p = previous + std::remainder(p - previous, 2.0 * pi);
        phase.push_back(p);
        previous = p;
    }
    double mean = 0.0;
    for (double p : phase)
        mean += p;
    // Removing the mean takes out the constant phase c, which holds the fixed part of the delay
    // and the phase of the diffusion filter.
    mean /= static_cast<double>(phase.size());
    double a = 0.0;
    double b = 0.0;
    for (size_t k = 0; k < phase.size(); ++k)
    {
        // The window is centred half a period after k.
        const double time = (static_cast<double>(from + static_cast<int>(k)) + 23.5) / rate;
        a += (phase[k] - mean) * std::cos(2.0 * pi * t.rateHz * time);
        b += (phase[k] - mean) * std::sin(2.0 * pi * t.rateHz * time);
    }
    // A squared cosine averages one half over whole periods, so 2 / N turns each sum into an
    // amplitude.
    a *= 2.0 / static_cast<double>(phase.size());
    b *= 2.0 / static_cast<double>(phase.size());
    // At 2 Hz and 50 % this is 0.5 x 2.5 ms = 1.25 ms, which at 1 kHz swings the phase by 2 pi x
    // 1.25 = 7.85 rad to either side.
    const double excursion = t.depthPercent / 100.0 * (5.0 / t.rateHz) / 1000.0;
    EXPECT_NEAR(chorus.getModulationDepthSeconds(), excursion, 1e-9);
    EXPECT_NEAR(std::hypot(a, b), 2.0 * pi * f * excursion, 0.02 * 2.0 * pi * f * excursion);
    // A phase near zero means the swing follows the positive cosine: the delay is shortest at time
    // zero and not merely swinging at the right rate.
    EXPECT_NEAR(std::atan2(b, a), 0.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(RatesAndDepths, ChorusSwing,
                         ::testing::Values(SwingCase{1.0f, 20.0f}, SwingCase{2.0f, 50.0f}, SwingCase{4.0f, 100.0f},
                                           SwingCase{0.5f, 10.0f}));

TEST(Chorus, TheStereoChannelsOfAVoiceDecorrelateAtFullSpreadAndMatchAtNone)
{
    for (float spread : {100.0f, 0.0f})
    {
        Chorus chorus;
        wetOnly(chorus);
        set(chorus, Chorus::voiceCountIndex, 1.0f);
        set(chorus, Chorus::frequencyModulationDepthIndex, 0.0f);
        set(chorus, Chorus::stereoSpreadIndex, spread);
        ASSERT_TRUE(chorus.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        const Signal32 mono = noise(1, 24000, 11);
        Signal32 in(2, 24000);
        // Both input channels carry the same noise, so a difference between the output channels
        // can come only from the chorus.
        for (int c = 0; c < 2; ++c)
            std::copy(mono.getReadPointer(0), mono.getReadPointer(0) + 24000, in.getWritePointer(c));
        // Leaves out the first 0.1 s, where the dry signal still glides out; being equal in both
        // channels, it would raise their correlation.
        const Signal32 out = processFixedBlocks(chorus, in, 512).extractSection(4800, 19200);
        if (spread == 100.0f)
        {
            // Searching 32 lags to each side keeps a mere time shift between the channels from
            // passing as decorrelation.
            EXPECT_LT(largestCorrelation(row(out, 0), row(out, 1), 32), 0.2);
        }
        else
        {
            EXPECT_GT(correlation(row(out, 0), row(out, 1), 0), 0.999);
        }
    }
}

TEST(Chorus, EveryVoiceHasItsOwnDiffusionFilter)
{
    Chorus chorus;
    set(chorus, Chorus::voiceCountIndex, 6.0f);
    ASSERT_TRUE(chorus.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    const auto& responses = chorus.getDiffusionResponses();
    ASSERT_EQ(responses.size(), 6u);
    for (const Signal32& h : responses)
    {
        EXPECT_EQ(h.getNumChannels(), 2);
        EXPECT_EQ(h.getNumSamples(), 719); // 15 ms at 48 kHz, truncated
    }
    for (size_t i = 0; i < responses.size(); ++i)
    {
        // Lags up to 719 slide one response completely past the other, so a delayed copy would be
        // found as well.
        EXPECT_LT(largestCorrelation(row(responses[i], 0), row(responses[i], 1), 719), 0.25) << "voice " << i;
        // Starting at i + 1 visits each of the 15 pairs of voices once and never compares a voice
        // with itself.
        for (size_t j = i + 1; j < responses.size(); ++j)
            for (int c = 0; c < 2; ++c)
                EXPECT_LT(largestCorrelation(row(responses[i], c), row(responses[j], c), 719), 0.25)
                    << "voices " << i << " and " << j;
    }
}

// A new voice count is built on the updater and taken up by a later block, which fades from the
// old voices to the new ones; the blocks in between go on through the old voices.
TEST(Chorus, ANewVoiceCountArrivesFromTheUpdater)
{
    Chorus chorus;
    ASSERT_TRUE(chorus.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    const size_t before = chorus.getDiffusionResponses().size();
    // The default count has to differ from 6, or setting 6 below would be no change and the test
    // would show nothing.
    ASSERT_NE(before, 6u);
    const Signal32 block = noise(2, 512, 3);
    for (int b = 0; b < 4; ++b)
        chorus.process(block, false);
    set(chorus, Chorus::voiceCountIndex, 6.0f);
    chorus.process(block, false);
    // The block before starts the rebuild and the block after takes it up. Without this wait, the
    // size check would depend on how fast the updater happens to run.
    chorus.waitForRebuilds();
    const Signal32 out = chorus.process(block, false);
    EXPECT_EQ(chorus.getDiffusionResponses().size(), 6u);
    // The block is a fade between two sets of voices, so the test asks only for finite samples and
    // not for particular values.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 512; ++k)
            ASSERT_TRUE(std::isfinite(out.getReadPointer(c)[k]));
}

// The voices added later get the same diffusion filters as the same count set before the format.
TEST(Chorus, VoicesAddedWhileRunningGetTheFiltersOfThoseSetBeforehand)
{
    Chorus atFormat;
    set(atFormat, Chorus::voiceCountIndex, 6.0f);
    ASSERT_TRUE(atFormat.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    Chorus later;
    set(later, Chorus::voiceCountIndex, 2.0f);
    ASSERT_TRUE(later.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    const Signal32 block = noise(2, 512, 3);
    // Lets the instance run with two voices first, so that the other four are added to a chorus
    // already in use.
    later.process(block, false);
    set(later, Chorus::voiceCountIndex, 6.0f);
    later.process(block, false);
    later.waitForRebuilds();
    later.process(block, false);
    const auto& expected = atFormat.getDiffusionResponses();
    const auto& got = later.getDiffusionResponses();
    ASSERT_EQ(got.size(), expected.size());
    // The vectors must match sample for sample, for the two voices present from the start as well
    // as for the four added ones. A voice's filter may therefore not depend on the count or on
    // when it was built.
    for (size_t v = 0; v < got.size(); ++v)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(row(got[v], c), row(expected[v], c)) << "voice " << v << ", channel " << c;
}

// Level and sweep changes while running allocate nothing: the level glides and the sweeps'
// settings are made in kept storage.
TEST(Chorus, LevelAndSweepChangesWhileRunningAllocateNothing)
{
    Chorus chorus;
    ASSERT_TRUE(chorus.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    std::vector<Signal32> inputs{noise(2, 512, 3)};
    std::vector<Signal32> outputs;
    // These blocks let the output vector and the chorus's working buffers reach their size first,
    // so that the count below shows only what a change costs.
    for (int b = 0; b < 4; ++b)
        chorus.process(inputs, outputs, false);
    const std::pair<int, float> changes[] = {{Chorus::dryLevelIndex, -6.0f},
                                             {Chorus::effectLevelIndex, 3.0f},
                                             {Chorus::frequencyModulationRateIndex, 2.0f},
                                             {Chorus::amplitudeModulationDepthIndex, 80.0f}};
    for (const auto& [index, value] : changes)
    {
        set(chorus, index, value);
        long count = 0;
        {
            // Setting the parameter lies outside the counted scope; only the three process calls
            // count. The total is read inside the scope, before the expectation can allocate
            // anything of its own.
            const zelvane::test::AllocationCount allocations;
            for (int b = 0; b < 3; ++b)
                chorus.process(inputs, outputs, false);
            count = allocations.get();
        }
        EXPECT_EQ(count, 0) << "parameter " << index;
    }
}

/** Power of a response at a frequency, averaged over a few neighbouring frequencies, in dB. */
double levelAt(const std::vector<float>& h, double frequency)
{
    double power = 0.0;
    int count = 0;
    // Covers 3 % to either side in steps of 0.5 %: around 1000 Hz that is 970 to 1030 in steps of
    // 5, about 13 points. A narrow ripple then weighs little, and since count advances with g,
    // rounding at the upper end can't skew the mean.
    for (double g = frequency * 0.97; g <= frequency * 1.03; g += frequency * 0.005, ++count)
    {
        power += std::pow(magnitudeAt(h, g, rate), 2.0);
    }
    return 10.0 * std::log10(power / count);
}

TEST(Chorus, ThePostEqualizerShapesTheDiffusionFilters)
{
    Chorus chorus;
    set(chorus, Chorus::voiceCountIndex, 2.0f);
    set(chorus, Chorus::equalizerEnabledIndex, 1.0f);
    set(chorus, Chorus::postHighPassCutOffIndex, 150.0f);
    set(chorus, Chorus::postLowShelfGainIndex, 6.0f);
    set(chorus, Chorus::postLowShelfCutOffIndex, 400.0f);
    set(chorus, Chorus::enablePeakIndex, 1.0f);
    set(chorus, Chorus::postPeakGainIndex, -9.0f);
    set(chorus, Chorus::postPeakFrequencyIndex, 2500.0f);
    set(chorus, Chorus::postHighShelfGainIndex, 4.0f);
    set(chorus, Chorus::postHighShelfCutOffIndex, 6000.0f);
    set(chorus, Chorus::postLowPassCutOffIndex, 12000.0f);
    set(chorus, Chorus::postLowPassSlopeIndex, 24.0f);
    ASSERT_TRUE(chorus.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));

    const Signal32 magnitude = chorus.getEqualizerMagnitude();
    const int bins = magnitude.getNumSamples();
    auto expectedDb = [&](double f)
    {
        // The bins run from 0 to half the rate, so the transform has 2 * bins - 2 points. With
        // 1025 bins, 2500 Hz lies at position 106.67 and takes one third of bin 106 and two thirds
        // of bin 107. Since bin j + 1 is read too, f has to stay below half the rate.
        const double position = f / rate * (2.0 * bins - 2.0);
        const int j = static_cast<int>(position);
        const double x = position - j;
        const float* m = magnitude.getReadPointer(0);
        return 20.0 * std::log10((1.0 - x) * m[j] + x * m[j + 1]);
    };
    // Compares absolute levels with no normalisation, so a wrong overall gain of a filter fails
    // just as a wrong curve does.
    for (const Signal32& h : chorus.getDiffusionResponses())
        for (int c = 0; c < 2; ++c)
            for (double f : {300.0, 800.0, 2500.0, 5000.0, 9000.0, 12000.0, 16000.0})
                EXPECT_NEAR(levelAt(row(h, c), f), expectedDb(f), 1.5) << f << " Hz, channel " << c;
}

struct StageCase
{
    // Becomes the suffix of the test's name, so it must be unique and made only of characters that
    // GoogleTest accepts there.
    const char* name;
    int enable; // the one stage switched on, -1 for none
    std::vector<std::pair<int, float>> settings;
    std::function<double(double)> expected; // linear magnitude at a frequency
};

// The magnitude at fc is 1 / sqrt(2) for every order. Swapping f and fc gives the matching
// high-pass, as the table below does; f must then be above zero, hence the guards there. The order
// is the slope divided by 6, so 24 dB per octave means 4 and 48 means 8.
double butterworthLowPass(double f, double fc, double order)
{
    return 1.0 / std::sqrt(1.0 + std::pow(f / fc, 2.0 * order));
}

// A shelf boost adds a scaled low-pass or high-pass to 1: far below 400 Hz, 6 dB gives 1 + 0.995 =
// 1.995. A cut is the reciprocal of the boost of the same size, so -6 dB ends at 0.501. Where a
// shelf lists no slope, the expected order of 2 stands for the parameter's default and has to
// change with it.
const StageCase stageCases[] = {
    {"HighPass",
     Chorus::enableHighPassIndex,
     {{Chorus::postHighPassCutOffIndex, 500.0f}, {Chorus::postHighPassSlopeIndex, 24.0f}},
     [](double f) { return f > 0.0 ? butterworthLowPass(500.0, f, 4.0) : 0.0; }},
    {"LowPass",
     Chorus::enableLowPassIndex,
     {{Chorus::postLowPassCutOffIndex, 3000.0f}, {Chorus::postLowPassSlopeIndex, 36.0f}},
     [](double f) { return butterworthLowPass(f, 3000.0, 6.0); }},
    {"LowShelfBoost",
     Chorus::enableLowShelfIndex,
     {{Chorus::postLowShelfCutOffIndex, 400.0f}, {Chorus::postLowShelfGainIndex, 6.0f}},
     [](double f) { return 1.0 + (std::pow(10.0, 6.0 / 20.0) - 1.0) * butterworthLowPass(f, 400.0, 2.0); }},
    {"LowShelfCut",
     Chorus::enableLowShelfIndex,
     {{Chorus::postLowShelfCutOffIndex, 400.0f},
      {Chorus::postLowShelfGainIndex, -6.0f},
      {Chorus::postLowShelfSlopeIndex, 48.0f}},
     [](double f) { return 1.0 / (1.0 + (std::pow(10.0, 6.0 / 20.0) - 1.0) * butterworthLowPass(f, 400.0, 8.0)); }},
    {"HighShelf",
     Chorus::enableHighShelfIndex,
     {{Chorus::postHighShelfCutOffIndex, 6000.0f}, {Chorus::postHighShelfGainIndex, 4.0f}},
     [](double f)
     { return 1.0 + (std::pow(10.0, 4.0 / 20.0) - 1.0) * (f > 0.0 ? butterworthLowPass(6000.0, f, 2.0) : 0.0); }},
    {"PeakCut",
     Chorus::enablePeakIndex,
     {{Chorus::postPeakFrequencyIndex, 2500.0f}, {Chorus::postPeakGainIndex, -9.0f}},
     [](double f)
     {
         // The quality factor of a band N octaves wide is sqrt(2^N) / (2^N - 1); with N = 1 this
         // gives 1.414.
         const double q = std::sqrt(2.0) / (2.0 - 1.0);
         // At the centre x is 0 and the divisor is 1 + 1.818 = 2.818, the full 9 dB of cut; far
         // away x grows and the gain returns to 1. At 0 Hz x is infinite, and the return gives 1
         // without using it.
         const double x = q * std::abs(2500.0 * 2500.0 - f * f) / (f * 2500.0);
         return f > 0.0 ? 1.0 / (1.0 + (std::pow(10.0, 9.0 / 20.0) - 1.0) / std::sqrt(1.0 + x * x)) : 1.0;
     }},
};

class ChorusEqualizerStage : public ::testing::TestWithParam<StageCase>
{
};

TEST_P(ChorusEqualizerStage, FollowsItsMagnitudeFormula)
{
    const StageCase& t = GetParam();
    Chorus chorus;
    set(chorus, Chorus::equalizerEnabledIndex, 1.0f);
    // Gives each of the five stages an explicit state, so the measured curve belongs to one stage
    // alone, whatever the defaults are.
    for (int index : {Chorus::enableHighPassIndex, Chorus::enableLowShelfIndex, Chorus::enablePeakIndex,
                      Chorus::enableHighShelfIndex, Chorus::enableLowPassIndex})
        set(chorus, index, index == t.enable ? 1.0f : 0.0f);
    for (const auto& [index, value] : t.settings)
        set(chorus, index, value);
    ASSERT_TRUE(chorus.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    const Signal32 magnitude = chorus.getEqualizerMagnitude();
    const int bins = magnitude.getNumSamples();
    ASSERT_EQ(bins, 1025); // twice 719 taps rounded up to 2048 points
    for (int j = 1; j < bins; j += 7)
    {
        // With 1025 bins the spacing is 48000 / 2048 = 23.4375 Hz. The loop starts at bin 1,
        // leaving out 0 Hz, and takes every seventh bin.
        const double f = j * rate / (2.0 * bins - 2.0);
        // The tolerance is absolute below a magnitude of 1 and relative above it, so deep
        // attenuation isn't held to a tiny relative error.
        ASSERT_NEAR(magnitude.getReadPointer(0)[j], t.expected(f), 1e-4 * std::max(1.0, t.expected(f))) << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, ChorusEqualizerStage, ::testing::ValuesIn(stageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Chorus, TheEqualizerSwitchedOffIsFlatWhateverItsStagesSay)
{
    // The main equalizer switch is not set here, so the test relies on its being off by default.
    Chorus chorus;
    set(chorus, Chorus::postLowShelfGainIndex, 12.0f);
    set(chorus, Chorus::enablePeakIndex, 1.0f);
    set(chorus, Chorus::postPeakGainIndex, -12.0f);
    ASSERT_TRUE(chorus.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    const Signal32 magnitude = chorus.getEqualizerMagnitude();
    ASSERT_GT(magnitude.getNumSamples(), 1000);
    for (int j = 0; j < magnitude.getNumSamples(); ++j)
        ASSERT_EQ(magnitude.getReadPointer(0)[j], 1.0f);
}

// A change of a modulation parameter must not feed the block into the voice delays a second
// time: with no sweep and no amplitude change the output stays exactly as without the change.
TEST(Chorus, AModulationChangePassesTheBlockThroughTheVoicesOnce)
{
    for (int index : {Chorus::frequencyModulationRateIndex, Chorus::amplitudeModulationRateIndex,
                      Chorus::frequencyModulationDepthIndex, Chorus::amplitudeModulationDepthIndex})
    {
        Chorus steady;
        Chorus changed;
        for (Chorus* c : {&steady, &changed})
        {
            set(*c, Chorus::frequencyModulationDepthIndex, 0.0f);
            set(*c, Chorus::amplitudeModulationDepthIndex, 0.0f);
            ASSERT_TRUE(c->setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        }
        const Signal32 in = noise(2, 512 * 12, 5);
        for (int b = 0; b < 12; ++b)
        {
            if (b == 5)
            {
                // The depths are set to the zero they already have and the rates go to 3 Hz, which
                // can't be heard at zero depth. Any difference from the steady instance then comes
                // from the handling of the change itself.
                const bool depth =
                    index == Chorus::frequencyModulationDepthIndex || index == Chorus::amplitudeModulationDepthIndex;
                set(changed, index, depth ? 0.0f : 3.0f);
                // Raising the flag by hand makes the chorus see a change even where the new value
                // equals the old one, as with the depths.
                changed.getParameters()[static_cast<size_t>(index)]->m_changed = true;
            }
            const Signal32 block = in.extractSection(b * 512, 512);
            const Signal32 a = steady.process(block, false);
            const Signal32 c = changed.process(block, false);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < 512; ++k)
                    ASSERT_EQ(a.getReadPointer(ch)[k], c.getReadPointer(ch)[k])
                        << "parameter " << index << " block " << b << " sample " << k;
        }
    }
}

// The delay sweeps keep running through a change of the amplitude sweep: only a new voice count
// spreads the voices' phases again.
TEST(Chorus, AChangeOfTheAmplitudeSweepLeavesTheDelaySweepsRunning)
{
    Chorus steady;
    Chorus changed;
    for (Chorus* c : {&steady, &changed})
    {
        set(*c, Chorus::frequencyModulationDepthIndex, 60.0f);
        set(*c, Chorus::frequencyModulationRateIndex, 3.0f);
        set(*c, Chorus::amplitudeModulationDepthIndex, 0.0f);
        ASSERT_TRUE(c->setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    }
    const Signal32 in = noise(2, 700 * 40, 9);
    for (int b = 0; b < 40; ++b)
    {
        // Block 17 starts at sample 11900, about 0.74 of a period into the 3 Hz delay sweep, so a
        // sweep that started again would show at once. The amplitude depth is zero, so the new
        // rate itself must not be heard.
        if (b == 17)
            set(changed, Chorus::amplitudeModulationRateIndex, 7.0f);
        const Signal32 block = in.extractSection(b * 700, 700);
        const Signal32 a = steady.process(block, false);
        const Signal32 c = changed.process(block, false);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 700; ++k)
                ASSERT_EQ(a.getReadPointer(ch)[k], c.getReadPointer(ch)[k]) << "block " << b << " sample " << k;
    }
}

TEST(Chorus, WithTheEffectBypassedTheInputPassesAtTheDryLevel)
{
    // The dry level is left at its default, so the exact comparison below also pins that default
    // to unity gain and the dry path to no latency.
    Chorus chorus;
    set(chorus, Chorus::bypassEffectIndex, 1.0f);
    ASSERT_TRUE(chorus.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    const Signal32 in = noise(2, 4000, 2);
    const Signal32 out = processInBlocks(chorus, in);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4000; ++k)
            ASSERT_EQ(out.getReadPointer(c)[k], in.getReadPointer(c)[k]);
}

TEST(Chorus, ASteadyPreDelayShiftsTheWetSignalBySoManySamples)
{
    // Time-invariant wet path (one voice, no sweep, no tremolo): the pre-delayed output is the
    // undelayed one later by exactly the pre-delay, also at the longest (the ring less one). The
    // first block still glides the dry signal out.
    struct Case
    {
        float milliseconds;
        int block;
    };
    // The 500 ms cases shift by 24000 samples, once with a block length that doesn't divide the
    // shift. At 37.5 ms a block of 4096 is longer than the shift of 1800, so input and delayed
    // output meet within one block.
    for (const Case& t : {Case{10.0f, 1000}, Case{500.0f, 1000}, Case{500.0f, 333}, Case{37.5f, 4096}})
    {
        const int shift = static_cast<int>(t.milliseconds * rate / 1000.0);
        const Signal32 in = noise(2, shift + 6000, 5);
        Signal32 outs[2];
        for (int i = 0; i < 2; ++i)
        {
            // A new instance for each run starts both from empty delay lines with the same input,
            // which leaves the pre-delay as the only difference.
            Chorus chorus;
            wetOnly(chorus);
            set(chorus, Chorus::voiceCountIndex, 1.0f);
            set(chorus, Chorus::frequencyModulationDepthIndex, 0.0f);
            set(chorus, Chorus::preDelayIndex, i == 0 ? 0.0f : t.milliseconds);
            ASSERT_TRUE(chorus.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
            outs[i] = processFixedBlocks(chorus, in, t.block);
        }
        for (int c = 0; c < 2; ++c)
        {
            const float* undelayed = outs[0].getReadPointer(c);
            const float* delayed = outs[1].getReadPointer(c);
            // Runs only where the shift exceeds a block, so in the 500 ms cases: after the dry
            // signal has gone, nothing may sound before the pre-delay has passed.
            for (int k = t.block; k < shift; ++k)
                ASSERT_EQ(delayed[k], 0.0f) << t.milliseconds << " ms, sample " << k;
            // Starting at shift + block keeps k - shift past the first block of the undelayed run
            // too, where its dry signal still glides out. For 10 ms the first pair is sample 1480
            // against 1000.
            for (int k = shift + t.block; k < in.getNumSamples(); ++k)
                ASSERT_NEAR(delayed[k], undelayed[k - shift], 1e-6f)
                    << t.milliseconds << " ms, block " << t.block << ", sample " << k;
        }
    }
}

TEST(Chorus, WritersGetEveryReturnedBlock)
{
    Chorus chorus;
    ASSERT_TRUE(chorus.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    CollectingWriter writer;
    // The chorus holds a plain pointer, so the writer has to outlive the process calls below.
    chorus.m_writers.push_back(&writer);
    const Signal32 a = chorus.process(noise(2, 300, 1), false);
    const Signal32 b = chorus.process(noise(2, 200, 2), true);
    ASSERT_EQ(writer.channels.size(), 2u);
    // The total is exactly 300 + 200, so the call with true as its last argument hands on its own
    // block and no extra samples.
    ASSERT_EQ(writer.channels[0].size(), 500u);
    for (int k = 0; k < 300; ++k)
        EXPECT_EQ(writer.channels[1][static_cast<size_t>(k)], a.getReadPointer(1)[k]);
    for (int k = 0; k < 200; ++k)
        EXPECT_EQ(writer.channels[1][static_cast<size_t>(300 + k)], b.getReadPointer(1)[k]);
}

TEST(Chorus, UnequalOrUnusableRatesAreRefused)
{
    Chorus chorus;
    // Each rate is used on its own elsewhere, so it is the difference between input and output
    // that has to cause the refusal.
    EXPECT_FALSE(chorus.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 48000.0)));
    // NaN compares false with every number, so a check such as rate <= 0 alone would let it
    // through; it needs a test that fails for NaN.
    for (double bad : {0.0, -1.0, std::nan(""), 1e9})
        EXPECT_FALSE(chorus.setFormat(defaultFormat(1, bad), defaultFormat(1, bad)));
}
} // namespace
} // namespace zelvane::test::chorusTest
