/*
 * Drives the four-band dynamics processor through its public interface and measures what comes
 * out. Most tests set parameters, then call setFormat, send noise, tones or silence through in
 * blocks and compare the result with the delayed input, a tone's amplitude or a band's impulse
 * response. Parameters set before setFormat are in force from the start; a latency or phase change
 * made afterwards needs a processed block and a finished rebuild. Other tests cover stored states,
 * parameter limits, refused formats and meters.
 */
#include "dsp/dynamics/MultibandDynamics.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/processor/StateBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <cstring>

namespace zelvane::test::multibandDynamicsTest
{
namespace
{
using velmor::audio::MultibandDynamics;
using velmor::audio::Signal32;
using Mode = MultibandDynamics::BandMode;

constexpr Mode off = MultibandDynamics::disabledBand;
constexpr Mode on = MultibandDynamics::enabledBand;
constexpr Mode solo = MultibandDynamics::soloBand;

// Parameters of one kind lie side by side, so callers add a zero-based band or crossover number to
// the first index: thresholdIndex + 1 is the threshold of band 2.
void set(MultibandDynamics& m, int index, float value)
{
    m.setParameterValue(index, value, nullptr, false);
}

/** Every band passes its signal unchanged: ratio 1. */
void makeTransparent(MultibandDynamics& m)
{
    // The ratio alone is enough: thresholds and knees can keep their defaults, as a 1:1 curve has
    // no reduction to apply.
    for (int b = 0; b < MultibandDynamics::numBands; ++b)
        set(m, MultibandDynamics::ratioIndex + b, 1.0f);
}

/** The steepest crossovers, so that a tone well inside a band stays out of the others. */
void makeSteep(MultibandDynamics& m)
{
    // 48 is the upper end of the slope parameter's range.
    for (int k = 0; k < MultibandDynamics::numCrossovers; ++k)
        set(m, MultibandDynamics::crossoverSlopeIndex + k, 48.0f);
}

/** The error of out against in delayed by latency, in dB relative to in, from skip on. */
double delayedError(const Signal32& in, const Signal32& out, int latency, int skip)
{
    double error = 0.0, power = 0.0;
    // Starting no earlier than the latency keeps i - latency from going below zero.
    for (int c = 0; c < in.getNumChannels(); ++c)
        for (int i = std::max(skip, latency); i < in.getNumSamples(); ++i)
        {
            const double e = out.getReadPointer(c)[i] - in.getReadPointer(c)[i - latency];
            error += e * e;
            power += static_cast<double>(in.getReadPointer(c)[i - latency]) * in.getReadPointer(c)[i - latency];
        }
    // The tiny constant keeps the logarithm finite for a perfect match, which then reads -3000 dB.
    // The input must not be silent, or the division is 0/0. A result of -100 dB means an error
    // power of 1e-10 of the input's.
    return 10.0 * std::log10(error / power + 1e-300);
}

/** Amplitude of a tone in channel 0 of s from sample from on, by correlation. */
double toneAmplitude(const Signal32& s, double frequency, double rate, int from)
{
    std::complex<double> sum = 0.0;
    const int n = s.getNumSamples() - from;
    // Using the absolute sample position changes just the phase of the sum, which the magnitude
    // discards.
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(s.getReadPointer(0)[from + i]) *
               std::polar(1.0, -2.0 * M_PI * frequency * (from + i) / rate);
    // A real sine of amplitude A correlates to A / 2 per sample, hence the factor 2. Spans without
    // a whole number of cycles leave a small error that the callers' tolerances absorb.
    return 2.0 * std::abs(sum) / n;
}

// The tones add up, so the peak can approach the number of frequencies times the amplitude: four
// tones at 0.1 stay below 0.4. Both channels carry the same signal.
Signal32 tones(const std::vector<double>& frequencies, float amplitude, int samples, double rate)
{
    Signal32 s(2, samples, 0.0f);
    for (double f : frequencies)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                s.getWritePointer(c)[i] += amplitude * static_cast<float>(std::sin(2.0 * M_PI * f * i / rate));
    return s;
}

struct UnityCase
{
    double rate;
    MultibandDynamics::PhaseMode phase;
    // In samples at the given rate.
    int latency;
};

class MultibandUnity : public ::testing::TestWithParam<UnityCase>
{
};

// With every band at unity the four bands add up to the input, late by the reported latency.
TEST_P(MultibandUnity, OutputIsTheInputDelayedByTheReportedLatency)
{
    const UnityCase u = GetParam();
    MultibandDynamics m;
    makeTransparent(m);
    set(m, MultibandDynamics::phaseModeIndex, static_cast<float>(u.phase));
    // With the phase mode already set, the format call builds the right filters at once and the
    // latency can be read without processing a block.
    ASSERT_TRUE(m.setFormat(defaultFormat(2, u.rate), defaultFormat(2, u.rate)));
    EXPECT_EQ(m.getProcessingInfo().latency, u.latency);
    // Half a second, many times the longest latency in the table, so plenty of samples remain to
    // compare after the delay.
    const Signal32 in = noise(2, static_cast<int>(u.rate / 2), 11, 0.5f);
    const Signal32 out = processInBlocks(m, in);
    EXPECT_LT(delayedError(in, out, u.latency, 0), -100.0);
}

// The figures fit a fixed 30 ms plus a part that depends on the phase mode. At 48 kHz, linear
// phase is 1440 + 1024 = 2464, where 1024 is half the 2048-sample band response; mixed phase is
// 1440 + 240 = 1680, where 240 is the default latency parameter of 5 ms.
INSTANTIATE_TEST_SUITE_P(RatesAndPhases, MultibandUnity,
                         ::testing::Values(UnityCase{44100.0, MultibandDynamics::linearPhase, 2347},
                                           UnityCase{44100.0, MultibandDynamics::mixedPhase, 1543},
                                           UnityCase{48000.0, MultibandDynamics::linearPhase, 2464},
                                           UnityCase{48000.0, MultibandDynamics::mixedPhase, 1680},
                                           UnityCase{96000.0, MultibandDynamics::linearPhase, 4928},
                                           UnityCase{96000.0, MultibandDynamics::mixedPhase, 3360}));

TEST(MultibandDynamics, LatencyFollowsTheRateAndTheLatencyParameter)
{
    struct Row
    {
        double rate;
        int linear;
        int mixed;
        // Stays at 4096 for 44.1 and 48 kHz, then doubles with the rate, so the bins keep a
        // similar width in Hz.
        int spectrum;
    };
    for (const Row& r : {Row{44100.0, 2347, 1543, 4096}, Row{48000.0, 2464, 1680, 4096}, Row{88200.0, 4694, 3087, 8192},
                         Row{96000.0, 4928, 3360, 8192}, Row{192000.0, 9856, 6720, 16384}})
    {
        MultibandDynamics m;
        ASSERT_TRUE(m.setFormat(defaultFormat(1, r.rate), defaultFormat(1, r.rate)));
        // Read without setting a phase mode, so this also pins linear phase as the default.
        EXPECT_EQ(m.getProcessingInfo().latency, r.linear) << r.rate;
        EXPECT_EQ(m.getSpectrumSize(), r.spectrum) << r.rate;
        set(m, MultibandDynamics::phaseModeIndex, MultibandDynamics::mixedPhase);
        // A change made while running is picked up by the next block and built in the background,
        // so the new latency can be read once a block has gone through and the rebuild has
        // finished.
        m.process(Signal32(1, 64, 0.0f), false);
        m.waitForRebuilds();
        EXPECT_EQ(m.getProcessingInfo().latency, r.mixed) << r.rate;
    }
    MultibandDynamics m;
    set(m, MultibandDynamics::phaseModeIndex, MultibandDynamics::mixedPhase);
    ASSERT_TRUE(m.setFormat(defaultFormat(1, 44100.0), defaultFormat(1, 44100.0)));
    set(m, MultibandDynamics::latencyIndex, 20.0f);
    EXPECT_EQ(m.getProcessingInfo().latency, 1543) << "a change is taken up by the next block";
    m.process(Signal32(1, 64, 0.0f), false);
    m.waitForRebuilds();
    // 20 ms instead of 5 ms adds 661.5 samples at 44.1 kHz: 30 ms + 20 ms is 2205 samples.
    EXPECT_EQ(m.getProcessingInfo().latency, 2205);
}

/** |H(f)| of channel 0 of a response, in dB. */
double responseLevel(const Signal32& h, double f, double rate)
{
    // Evaluates the Fourier sum at one frequency. It is not divided by the length, because the sum
    // over an impulse response is already the gain: a lone sample of 1 gives 0 dB.
    std::complex<double> sum = 0.0;
    for (int i = 0; i < h.getNumSamples(); ++i)
        sum += static_cast<double>(h.getReadPointer(0)[i]) * std::polar(1.0, -2.0 * M_PI * f * i / rate);
    return 20.0 * std::log10(std::abs(sum));
}

// Linear phase: the two bands on either side of a crossover are both 6 dB down there.
TEST(MultibandDynamics, BandsCrossAtMinusSixDecibels)
{
    constexpr double rate = 48000.0;
    // The crossovers go in one by one and each must fit between its neighbours at that moment.
    // With defaults of 200, 632.5 and 2000 Hz this order stores them as given.
    MultibandDynamics m;
    set(m, MultibandDynamics::crossoverFrequencyIndex + 0, 150.0f);
    set(m, MultibandDynamics::crossoverFrequencyIndex + 1, 1000.0f);
    set(m, MultibandDynamics::crossoverFrequencyIndex + 2, 6000.0f);
    set(m, MultibandDynamics::crossoverSlopeIndex + 1, 24.0f);
    ASSERT_TRUE(m.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    // The responses are ready as soon as the format is set; no block has to run first.
    const auto& bands = m.getBandResponses();
    ASSERT_EQ(bands.size(), 4u);
    EXPECT_EQ(bands[0].getNumSamples(), 2048);
    EXPECT_EQ(bands[0].getNumChannels(), 2);
    const double crossovers[] = {150.0, 1000.0, 6000.0};
    for (int k = 0; k < 3; ++k)
    {
        // -6.02 dB is half the amplitude. In linear phase the two halves are in step and add up to
        // 1, which is what lets the bands sum to the input.
        EXPECT_NEAR(responseLevel(bands[static_cast<size_t>(k)], crossovers[k], rate), -6.02, 0.3) << k;
        EXPECT_NEAR(responseLevel(bands[static_cast<size_t>(k + 1)], crossovers[k], rate), -6.02, 0.3) << k;
    }
    // Well inside a band, that band passes and the others stop.
    EXPECT_NEAR(responseLevel(bands[1], 400.0, rate), 0.0, 0.5);
    EXPECT_LT(responseLevel(bands[3], 400.0, rate), -40.0);
}

TEST(MultibandDynamics, EqualCrossoversLeaveTheBandBetweenThemSilent)
{
    // Moving the second crossover down to 200 Hz puts it on the default of the first, so band 2
    // runs from 200 to 200 Hz.
    MultibandDynamics m;
    set(m, MultibandDynamics::crossoverFrequencyIndex + 1, 200.0f);
    ASSERT_TRUE(m.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    // The check is for exact zeros: a small residue from subtracting two nearly equal filters
    // would fail it.
    const Signal32& band = m.getBandResponses()[1];
    for (int i = 0; i < band.getNumSamples(); ++i)
        ASSERT_EQ(band.getReadPointer(0)[i], 0.0f);
}

// A loud tone in band 2 is compressed; one in band 4 passes at its level.
TEST(MultibandDynamics, CompressionActsOnOneBandOnly)
{
    constexpr double rate = 48000.0;
    MultibandDynamics m;
    makeTransparent(m);
    set(m, MultibandDynamics::ratioIndex + 1, 10.0f);
    set(m, MultibandDynamics::thresholdIndex + 1, -30.0f);
    set(m, MultibandDynamics::kneeIndex + 1, 0.0f);
    makeSteep(m);
    ASSERT_TRUE(m.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    // 355 Hz is about the geometric middle of band 2 (200 to 632.5 Hz) and 6000 Hz lies well above
    // the 2000 Hz crossover, so neither tone leaks much into a neighbour.
    const Signal32 in = tones({355.0, 6000.0}, 0.25f, 48000, rate);
    const Signal32 out = processInBlocks(m, in);
    // Half a second in, the latency and the attack are over and the gain has settled.
    const int from = 24000;
    const double low = 20.0 * std::log10(toneAmplitude(out, 355.0, rate, from) / 0.25);
    const double high = 20.0 * std::log10(toneAmplitude(out, 6000.0, rate, from) / 0.25);
    // A peak of -12 dB comes out of a 10:1 curve above -30 dB at -28.2 dB.
    EXPECT_NEAR(low, -16.2, 0.3);
    EXPECT_NEAR(high, 0.0, 0.05);
}

struct ModeCase
{
    const char* name;
    // Indexed from band 1 upwards, in step with heard.
    std::array<Mode, 4> modes;
    bool bypass;
    std::array<bool, 4> heard; // the tone of each band in the output
};

class MultibandModes : public ::testing::TestWithParam<ModeCase>
{
};

// One tone per band: which of them reach the output, by the band modes.
TEST_P(MultibandModes, TheSelectedBandsAreHeard)
{
    const ModeCase c = GetParam();
    constexpr double rate = 48000.0;
    // One tone inside each band of the default crossovers at 200, 632.5 and 2000 Hz, away from the
    // edges.
    const std::vector<double> frequencies{60.0, 355.0, 1125.0, 8000.0};
    MultibandDynamics m;
    makeTransparent(m);
    makeSteep(m);
    for (int b = 0; b < 4; ++b)
        set(m, MultibandDynamics::bandModeIndex + b, static_cast<float>(c.modes[static_cast<size_t>(b)]));
    ASSERT_TRUE(m.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    const Signal32 in = tones(frequencies, 0.1f, 24000, rate);
    const Signal32 out = processInBlocks(m, in, c.bypass);
    for (size_t b = 0; b < 4; ++b)
    {
        // Relative to the tone's input amplitude, so 1 is unchanged and 0.01 is 40 dB down.
        // Measuring from sample 8000 leaves out the latency of 2464 samples and the onset after
        // it.
        const double level = toneAmplitude(out, frequencies[b], rate, 8000) / 0.1;
        if (c.heard[b])
        {
            EXPECT_NEAR(level, 1.0, 0.02) << c.name << ", tone " << b;
        }
        else
            EXPECT_LT(level, 0.01) << c.name << ", tone " << b;
    }
}

// A disabled band does not leave a hole: band 1 hands its range upwards, bands 3 and 4 hand theirs
// downwards, so the tone is still heard. With no band left to take over, the output is silent.
// Soloing mutes the other bands, and bypass ignores the modes. The cases are named by number
// because test names may not hold the spaces and commas of the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Modes, MultibandModes,
    ::testing::Values(
        ModeCase{"all enabled", {on, on, on, on}, false, {true, true, true, true}},
        ModeCase{"band 2 soloed", {on, solo, on, on}, false, {false, true, false, false}},
        ModeCase{"bands 1 and 3 soloed", {solo, on, solo, on}, false, {true, false, true, false}},
        ModeCase{"all disabled", {off, off, off, off}, false, {false, false, false, false}},
        ModeCase{"band 1 disabled, its range to band 2", {off, on, on, on}, false, {true, true, true, true}},
        ModeCase{"band 3 disabled, its range to band 2", {on, on, off, on}, false, {true, true, true, true}},
        ModeCase{"band 4 disabled, its range to band 3", {on, on, on, off}, false, {true, true, true, true}},
        ModeCase{"bypass with disabled bands", {off, on, off, off}, true, {true, true, true, true}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A band not heard while another is soloed goes on through its look-ahead line: releasing the
// solo after a silence brings back silence, not what the band held when the solo began.
TEST(MultibandDynamics, ReleasingASoloReplaysNothingOld)
{
    constexpr double rate = 48000.0;
    MultibandDynamics m;
    makeTransparent(m);
    makeSteep(m);
    ASSERT_TRUE(m.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    // Fills band 1 with a loud tone; the output itself does not matter here.
    processInBlocks(m, tones({100.0}, 0.5f, 48000, rate));
    set(m, MultibandDynamics::bandModeIndex + 3, static_cast<float>(solo));
    // 2.1 seconds of silence while band 4 is soloed. If band 1 stood still meanwhile, its line
    // would still hold the 100 Hz tone and play it once the solo ends.
    processInBlocks(m, Signal32(2, 100800, 0.0f));
    set(m, MultibandDynamics::bandModeIndex + 3, static_cast<float>(on));
    const Signal32 out = processInBlocks(m, Signal32(2, 24000, 0.0f));
    EXPECT_LT(peakFrom(out, 0, 0), 1e-4f);
}

// A disabled band's range is handled by the band that takes it over: its dynamics act there.
TEST(MultibandDynamics, DisabledBandsRangeIsCompressedByItsNeighbour)
{
    constexpr double rate = 48000.0;
    MultibandDynamics m;
    makeTransparent(m);
    set(m, MultibandDynamics::bandModeIndex + 0, off);
    set(m, MultibandDynamics::ratioIndex + 1, 100.0f);
    set(m, MultibandDynamics::thresholdIndex + 1, -40.0f);
    set(m, MultibandDynamics::kneeIndex + 1, 0.0f);
    ASSERT_TRUE(m.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    // 80 Hz belongs to band 1, which is off, so band 2's settings must act on it. The tone peaks
    // at -12 dB; a 100:1 curve above -40 dB brings it to about -39.7 dB, well past the 20 dB of
    // reduction asked for below. Left at band 1's ratio of 1, it would not change.
    const Signal32 out = processInBlocks(m, tones({80.0}, 0.25f, 48000, rate));
    EXPECT_LT(toneAmplitude(out, 80.0, rate, 24000), 0.25 * std::pow(10.0, -20.0 / 20.0));
}

TEST(MultibandDynamics, BypassIsTheDelayedInputAndTheGainMetersReadUnity)
{
    constexpr double rate = 44100.0;
    // The low threshold and the 6 dB of output level would both change the signal if bypass let
    // them act.
    MultibandDynamics m;
    set(m, MultibandDynamics::thresholdIndex + 2, -50.0f);
    set(m, MultibandDynamics::outputLevelIndex, 6.0f);
    ASSERT_TRUE(m.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    CollectingWriter gains;
    // The writer is held by pointer, so it has to exist for as long as blocks are processed.
    m.m_bandGainWriters[2].push_back(&gains);
    const Signal32 in = noise(2, 20000, 5, 0.5f);
    const Signal32 out = processInBlocks(m, in, true);
    EXPECT_LT(delayedError(in, out, m.getProcessingInfo().latency, 0), -100.0);
    ASSERT_EQ(gains.channels.size(), 2u);
    // The meter gets one gain per sample and channel even in bypass, so it keeps pace with the
    // audio.
    ASSERT_EQ(gains.channels[0].size(), 20000u);
    for (float g : gains.channels[1])
        ASSERT_EQ(g, 1.0f);
}

TEST(MultibandDynamics, AllBandsDisabledGiveSilenceAndFeedNoMeter)
{
    MultibandDynamics m;
    for (int b = 0; b < 4; ++b)
        set(m, MultibandDynamics::bandModeIndex + b, off);
    ASSERT_TRUE(m.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    CollectingWriter meter;
    m.m_bandOutputWriters[0].push_back(&meter);
    // The block still comes back at its full length, filled with zeros.
    const Signal32 out = m.process(noise(2, 1000, 3), false);
    ASSERT_EQ(out.getNumSamples(), 1000);
    EXPECT_EQ(peakFrom(out, 0, 0), 0.0f);
    // No call reached the writer, not even one with silent samples.
    EXPECT_TRUE(meter.channels.empty());
}

// A spectrum kept from an earlier format has other bins and channels: after a format change it
// is gone until the first frame of the new format.
TEST(MultibandDynamics, OutputSpectrumFollowsAChangeOfFormat)
{
    MultibandDynamics m;
    ASSERT_TRUE(m.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // The argument sets how many points come back once a spectrum exists; before that the result
    // is empty whatever is asked for.
    EXPECT_EQ(m.getOutputSpectrum(64).getNumSamples(), 0) << "empty before the first frame";
    // More than the 4096 samples of a spectrum frame at 48 kHz, so at least one frame completes.
    // The 20000 samples used at 96 kHz do the same for 8192.
    processInBlocks(m, noise(2, 10000, 1, 0.5f));
    Signal32 spectrum = m.getOutputSpectrum(64);
    EXPECT_EQ(spectrum.getNumChannels(), 2);
    EXPECT_EQ(spectrum.getNumSamples(), 64);

    ASSERT_TRUE(m.setFormat(defaultFormat(1, 96000.0), defaultFormat(1, 96000.0)));
    // Checked before any new block: the two-channel spectrum must already be gone.
    EXPECT_EQ(m.getOutputSpectrum(64).getNumSamples(), 0);
    processInBlocks(m, noise(1, 20000, 2, 0.5f));
    spectrum = m.getOutputSpectrum(32);
    EXPECT_EQ(spectrum.getNumChannels(), 1);
    EXPECT_EQ(spectrum.getNumSamples(), 32);

    // Here just the channel count changes, not the rate.
    ASSERT_TRUE(m.setFormat(defaultFormat(3, 96000.0), defaultFormat(3, 96000.0)));
    processInBlocks(m, noise(3, 20000, 2, 0.5f));
    EXPECT_EQ(m.getOutputSpectrum(32).getNumChannels(), 3);
}

TEST(MultibandDynamics, CrossoversStayInAscendingOrder)
{
    struct Row
    {
        int crossover;
        float value;
        float stored;
    };
    // Each row starts from the defaults 200, 632.5 and 2000 Hz. A value beyond a neighbour stops
    // at that neighbour: 150 for the second crossover becomes 200, and 700 for the first becomes
    // 632.5. At the outer ends the range of 20 to 20000 Hz applies. Equal neighbours are allowed.
    for (const Row& r : {Row{1, 150.0f, 200.0f}, Row{0, 10.0f, 20.0f}, Row{2, 500.0f, 632.5f}, Row{0, 700.0f, 632.5f},
                         Row{1, 1000.0f, 1000.0f}, Row{2, 30000.0f, 20000.0f}})
    {
        MultibandDynamics m;
        set(m, MultibandDynamics::crossoverFrequencyIndex + r.crossover, r.value);
        EXPECT_EQ(m.getParameterValue(MultibandDynamics::crossoverFrequencyIndex + r.crossover), r.stored)
            << r.crossover << " set to " << r.value;
    }
}

// Stored crossovers above the defaults come back as stored, not clamped against the defaults.
TEST(MultibandDynamics, LoadedCrossoversComeBackAsStored)
{
    // Set from the top down, because each value is limited by the crossover above it: 1000 Hz for
    // the first one would stop at 632.5 if the second had not been raised already.
    MultibandDynamics source;
    set(source, MultibandDynamics::crossoverFrequencyIndex + 2, 8000.0f);
    set(source, MultibandDynamics::crossoverFrequencyIndex + 1, 3000.0f);
    set(source, MultibandDynamics::crossoverFrequencyIndex + 0, 1000.0f);
    ASSERT_EQ(source.getParameterValue(MultibandDynamics::crossoverFrequencyIndex + 0), 1000.0f);
    const auto state = saveStateBytes(source);

    MultibandDynamics target;
    // Applying the stored values one at a time from the first upwards would cut 1000 Hz to the
    // target's default of 632.5, so loading has to take the three together or in a fitting order.
    ASSERT_TRUE(loadStateBytes(target, state));
    EXPECT_EQ(target.getParameterValue(MultibandDynamics::crossoverFrequencyIndex + 0), 1000.0f);
    EXPECT_EQ(target.getParameterValue(MultibandDynamics::crossoverFrequencyIndex + 1), 3000.0f);
    EXPECT_EQ(target.getParameterValue(MultibandDynamics::crossoverFrequencyIndex + 2), 8000.0f);
}

TEST(MultibandDynamics, NonFiniteValuesAreRefusedAlsoWhenAStateIsLoaded)
{
    // Both values differ from their defaults, so finding -12 and 632.5 in the target shows that
    // the bad numbers were dropped and the earlier values kept.
    MultibandDynamics source;
    set(source, MultibandDynamics::thresholdIndex + 1, -33.25f);
    set(source, MultibandDynamics::crossoverFrequencyIndex + 1, 777.5f);
    const auto state = saveStateBytes(source);
    for (float bad : {std::nanf(""), INFINITY, -INFINITY})
    {
        const auto patched = withStoredValuesReplaced(state, {-33.25f, 777.5f}, bad);
        MultibandDynamics target;
        // The result of loading is not checked; what counts is the parameters afterwards.
        loadStateBytes(target, patched);
        EXPECT_EQ(target.getParameterValue(MultibandDynamics::thresholdIndex + 1), -12.0f);
        EXPECT_EQ(target.getParameterValue(MultibandDynamics::crossoverFrequencyIndex + 1), 632.5f);
        for (int i = 0; i < target.getNumOfParameters(); ++i)
            EXPECT_TRUE(std::isfinite(target.getParameterValue(i)));
        set(target, MultibandDynamics::crossoverFrequencyIndex + 2, bad);
        // The direct route refuses them too: the crossover stays at 2000 instead of being pushed
        // to an end of its range, even for an infinity.
        EXPECT_EQ(target.getParameterValue(MultibandDynamics::crossoverFrequencyIndex + 2), 2000.0f);
    }
}

TEST(MultibandDynamics, FormatsItCannotServeAreRefused)
{
    struct Row
    {
        double input;
        double output;
        int channels;
    };
    // In turn: input and output rates that differ, a rate far too low, a rate far too high, and no
    // channels.
    for (const Row& r : {Row{48000.0, 44100.0, 2}, Row{5.0, 5.0, 1}, Row{1.0e6, 1.0e6, 2}, Row{48000.0, 48000.0, 0}})
    {
        MultibandDynamics m;
        EXPECT_FALSE(m.setFormat(defaultFormat(r.channels, r.input), defaultFormat(r.channels, r.output)))
            << r.input << " " << r.output << " " << r.channels;
        // Processing after a refusal must still return a block of the same length, so a host that
        // carries on does not lose samples.
        const Signal32 block = noise(2, 100, 1);
        EXPECT_EQ(m.process(block, false).getNumSamples(), 100);
    }
}

TEST(MultibandDynamics, BlocksOfAnotherChannelCountComeBackUnchanged)
{
    MultibandDynamics m;
    ASSERT_TRUE(m.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // Three channels into a processor set up for two. The samples must come back at once, without
    // the delay a matching block would get.
    const Signal32 block = noise(3, 300, 4);
    const Signal32 out = m.process(block, false);
    ASSERT_EQ(out.getNumChannels(), 3);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(out.getReadPointer(c)[i], block.getReadPointer(c)[i]);
}

TEST(MultibandDynamics, ParameterTableHasItsNamesAndRanges)
{
    MultibandDynamics m;
    // Nine kinds with one entry per band make 36, two kinds per crossover make 6, and five single
    // parameters bring it to 47.
    ASSERT_EQ(m.getNumOfParameters(), 47);
    // Each row gives index, name, minimum, maximum and default. They are samples, often the first
    // or last of a group, so a shift in the layout shows up. Stored states and callers that add a
    // band number to an index depend on this order.
    expectParameterRows(m, {{0, "Input band gain 1", -16, 16, 0},
                            {7, "Threshold level 4", -60, 0, -12},
                            {8, "Ratio 1", 0.01f, 100, 2},
                            {13, "Knee 2", 0, 24, 8},
                            {16, "Attack time 1", 0.01f, 200, 1},
                            {23, "Release time 4", 1, 2000, 100},
                            {24, "Cross-over frequency 1", 20, 20000, 200},
                            {25, "Cross-over frequency 2", 20, 20000, 632.5f},
                            {26, "Cross-over frequency 3", 20, 20000, 2000},
                            {29, "Cross-over slope 3", 6, 48, 12},
                            {30, "Input level", -16, 16, 0},
                            {31, "Output level", -16, 16, 0},
                            {32, "Band mode 1", 0, 2, 1},
                            {39, "Output band gain 4", -16, 16, 0},
                            {40, "Auto-Release 1", 0, 1, 0},
                            {44, "Channel linking", 0, 100, 0},
                            {45, "Phase mode", 0, 1, 1},
                            {46, "Latency", 3, 20, 5}});
    // Changing the latency alters the delay of the whole processor and needs a rebuild, as the
    // latency test shows.
    EXPECT_FALSE(m.getParameterDescription(MultibandDynamics::latencyIndex).automatable);
    EXPECT_EQ(m.getParameterDescription(MultibandDynamics::crossoverFrequencyIndex).scale, 1);
    EXPECT_EQ(m.formatParameterValue(MultibandDynamics::bandModeIndex, 2.0f), "Solo");
    EXPECT_EQ(m.formatParameterValue(MultibandDynamics::phaseModeIndex, 0.0f), "Mixed phase");
    EXPECT_EQ(m.getName(), "Multiband Dynamics");
}
} // namespace
} // namespace zelvane::test::multibandDynamicsTest
