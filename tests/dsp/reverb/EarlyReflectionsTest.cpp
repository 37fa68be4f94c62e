/*
 * Checks the early-reflection filter: which formats it accepts, how long its response is, how type
 * values become labels, and whether the response follows the pattern table. A filter needs a late
 * reverb set in m_lateReverb before setFormat, which builds the response from the current
 * parameters, the late reverb's equaliser and its minimum length. Only the late reverb's address
 * is handed over, so the tests declare it before the filter and it is destroyed after it. The
 * largest test rebuilds the expected envelope from the table and compares it with a measured
 * impulse response.
 */
#include "dsp/reverb/EarlyReflections.h"

#include "dsp/reverb/FdnReverb.h"
#include "tests/dsp/reverb/ReverbMeasures.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::BaseLateReverb;
using velmor::audio::EarlyReflections;
using velmor::audio::FdnReverb;
using velmor::audio::Signal32;
using velmor::audio::SpeakerId;

namespace zelvane::test
{
namespace
{
/** A late reverb that asks for a minimum length and adds nothing of its own. */
class LongLateReverb : public FdnReverb
{
public:
    // Longer than the 7170 samples the pattern of type 0 needs in the length test, so there this
    // minimum decides the result.
    int getMinimumEarlyReflectionLength() const override { return 12000; }
};

/** A flat equaliser, so that the clusters are plain unit-variance noise. */
void flatten(BaseLateReverb& late)
{
    // The output high cut is the only equaliser band that shapes the sound by default, so
    // switching it off is enough.
    late.setParameterValue(BaseLateReverb::outputEq + BaseLateReverb::highCutEnable, 0.0f, nullptr, false);
}

TEST(EarlyReflections, RefusesWhatItCannotBuild)
{
    FdnReverb late;
    EarlyReflections er;
    EXPECT_FALSE(er.setFormat(defaultFormat(1, 48000), defaultFormat(2, 48000))) << "no late reverb";
    er.m_lateReverb = &late;
    // The input and output rates must agree; the filter does not convert between them.
    EXPECT_FALSE(er.setFormat(defaultFormat(1, 44100), defaultFormat(2, 48000)));
    EXPECT_FALSE(er.setFormat(defaultFormat(1, 0), defaultFormat(2, 0)));
    EXPECT_FALSE(er.setFormat(defaultFormat(1, std::nan("")), defaultFormat(2, std::nan(""))));
    EXPECT_FALSE(er.setFormat(defaultFormat(0, 48000), defaultFormat(2, 48000)));
    // After nothing but refused formats, process still returns a block of the input's length,
    // filled with silence.
    const auto out = er.process(noise(1, 300, 2), false);
    EXPECT_EQ(out.getNumSamples(), 300);
    EXPECT_EQ(windowEnergy(out, 0, 300), 0.0);
}

TEST(EarlyReflections, LengthCoversThePatternAndTheLateMinimum)
{
    FdnReverb fdn;
    LongLateReverb longer;
    EarlyReflections er;
    er.setParameterValue(EarlyReflections::type, 0.0f, nullptr, false);
    er.m_lateReverb = &fdn;
    ASSERT_TRUE(er.setFormat(defaultFormat(1, 48000), defaultFormat(2, 48000)));
    EXPECT_EQ(er.getResponseLength(), 7170);
    er.m_lateReverb = &longer;
    // The new late reverb counts only once setFormat builds the response again. The length is then
    // the larger of 7170 and 12000.
    ASSERT_TRUE(er.setFormat(defaultFormat(1, 48000), defaultFormat(2, 48000)));
    EXPECT_EQ(er.getResponseLength(), 12000);
}

TEST(EarlyReflections, EqualizerLengthIsTheNearestPowerOfTwo)
{
    EXPECT_EQ(EarlyReflections::equalizerLength(44100), 2048);
    EXPECT_EQ(EarlyReflections::equalizerLength(48000), 2048);
    EXPECT_EQ(EarlyReflections::equalizerLength(96000), 4096);
    // The length is not always rounded up: 19200 Hz falls to 512 while 22050 Hz rises to 1024, so
    // the switch between the two lies between these rates.
    EXPECT_EQ(EarlyReflections::equalizerLength(19200), 512);
    EXPECT_EQ(EarlyReflections::equalizerLength(8000), 256);
    EXPECT_EQ(EarlyReflections::equalizerLength(22050), 1024);
}

TEST(EarlyReflections, TypeLabelsFormat)
{
    EarlyReflections er;
    EXPECT_EQ(er.getParameterValue(EarlyReflections::type), 12.0f);
    EXPECT_EQ(er.formatParameterValue(EarlyReflections::type, 12.5f), "Wide (medium)");
    EXPECT_EQ(er.formatParameterValue(EarlyReflections::type, 13.5f), "Reverse");
    // Values are rounded, not truncated: 14.6 becomes 15, past the last type 14, and -0.6 becomes
    // -1. Truncation would give 14 and 0, both valid types.
    EXPECT_EQ(er.formatParameterValue(EarlyReflections::type, 14.6f), "Invalid");
    EXPECT_EQ(er.formatParameterValue(EarlyReflections::type, -0.6f), "Invalid");
    EXPECT_EQ(er.getNumOfParameters(), 93);
}

TEST(EarlyReflections, RebuildsAreIdenticalAndBypassIsSilent)
{
    FdnReverb late;
    EarlyReflections a;
    EarlyReflections b;
    // Both filters may share one late reverb. Each builds its own response, and the noise in it
    // must come out the same every time for the exact comparison below to hold.
    for (auto* er : {&a, &b})
    {
        er->m_lateReverb = &late;
        ASSERT_TRUE(er->setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    }
    const auto input = noise(2, 5000, 4);
    EXPECT_EQ(row(a.process(input, false), 1), row(b.process(input, false), 1));
    const auto bypassed = a.process(input, true);
    EXPECT_EQ(bypassed.getNumChannels(), 2);
    EXPECT_EQ(windowEnergy(bypassed, 0, 5000), 0.0);
}

TEST(EarlyReflections, LfeGetsNoReflections)
{
    FdnReverb late;
    EarlyReflections er;
    er.m_lateReverb = &late;
    ASSERT_TRUE(er.setFormat(defaultFormat(6, 48000), defaultFormat(6, 48000)));
    const auto ir = impulseResponse(er, 6, 6, er.getResponseLength());
    // Channel 3 is the LFE in the six-channel layout. Its energy must be exactly zero, and the
    // check on channel 0 makes sure that the whole response is not simply silent.
    EXPECT_EQ(windowEnergy(ir.extractChannels(3, 1), 0, ir.getNumSamples()), 0.0);
    EXPECT_GT(windowEnergy(ir.extractChannels(0, 1), 0, ir.getNumSamples()), 0.0);
}

// Mono in and out, flat equaliser, level 0 dB: each cluster k is unit noise times its envelope
// times A_k = 0.5 * sqrt(1 + w_k) * 0.01 * 10^(gain_k / 20) * b^tau_k.
TEST(EarlyReflections, EveryTypeFollowsItsPattern)
{
    const double fs = 48000.0;
    for (int type = 0; type < 15; ++type)
    {
        // Everything is set before setFormat so that the response is built with it. The late
        // reverb is flattened first because its equaliser would colour the clusters and change
        // their energy.
        FdnReverb late;
        flatten(late);
        EarlyReflections er;
        er.setParameterValue(EarlyReflections::type, static_cast<float>(type), nullptr, false);
        er.setParameterValue(EarlyReflections::roomSize, 100.0f, nullptr, false);
        er.m_lateReverb = &late;
        ASSERT_TRUE(er.setFormat(defaultFormat(1, fs), defaultFormat(1, fs)));
        const auto ir = impulseResponse(er, 1, 1, er.getResponseLength());

        // The expectation is computed from the same table the filter reads, so this checks how the
        // response is built, not the numbers in the table.
        const auto& pattern = EarlyReflections::getPattern(type);
        // At room size 100 the pattern's times are stretched by 5. The basic envelope time becomes
        // 0.003 * 5 = 0.015 s, about 720 samples at 48 kHz.
        const float s = 5.0f;
        const float e0 = 0.003f * s;
        float tmax = 0.0f;
        for (const auto& c : pattern)
            tmax = std::max(tmax, c.delay);
        // Decay per millisecond that reaches 1/1000, or -60 dB, after 2000 ms, the default reverb
        // time. A cluster at 100 ms is scaled by about 0.71.
        const double base = std::pow(1000.0, -1.0 / 2000.0);
        // Clusters overlap and read the same noise, so their envelopes add before squaring.
        std::vector<double> envelope(static_cast<size_t>(ir.getNumSamples()) + 1, 0.0);
        int first = ir.getNumSamples();
        int last = 0;
        for (const auto& c : pattern)
        {
            const double tau = c.delay * s;
            const double a =
                0.5 * std::sqrt(1.0 + c.sideWeight) * 0.01 * std::pow(10.0, c.gain / 20.0) * std::pow(base, tau);
            // tau is in milliseconds: a table delay of 10 becomes 50 ms and starts at sample 2400.
            const int m = static_cast<int>(tau * 0.001 * fs);
            int end = m;
            if (EarlyReflections::isWindowed(type))
            {
                // Windowed types use one Hann window over the whole cluster, zero at its first
                // sample and equal to a at the middle.
                const int n = static_cast<int>(c.length * e0 * fs);
                for (int q = 0; q < n; ++q)
                    envelope[static_cast<size_t>(m + q)] += a * (0.5 - 0.5 * std::cos(2.0 * M_PI * q / n));
                end = m + n - 1;
            }
            else
            {
                // The other types rise exponentially from 0.063 of the peak (-24 dB) and fall back
                // to it ten times more slowly: for length 1, about 72 samples up and 720 down.
                const int rise = static_cast<int>(e0 / 10.0f * c.length * fs);
                const int fall = static_cast<int>(c.length * e0 * fs);
                for (int q = 0; q < rise; ++q)
                    envelope[static_cast<size_t>(m + q)] +=
                        a * std::pow(0.063095726, 1.0 - static_cast<double>(q) / rise);
                for (int q = 0; q < fall; ++q)
                    envelope[static_cast<size_t>(m + rise + q)] +=
                        a * std::pow(0.063095726, static_cast<double>(q) / fall);
                end = m + rise + fall - 1;
            }
            first = std::min(first, m);
            last = std::max(last, end);
        }
        double expectedEnergy = 0.0;
        double loudest = 0.0;
        for (const double e : envelope)
        {
            // Noise of unit variance shaped by an envelope has an expected energy equal to the sum
            // of the squared envelope.
            expectedEnergy += e * e;
            loudest = std::max(loudest, e);
        }
        // The last sample where the envelope is still clearly above the rounding noise.
        int audibleEnd = 0;
        for (size_t t = 0; t < envelope.size(); ++t)
            if (envelope[t] > 1e-3 * loudest)
                audibleEnd = static_cast<int>(t);
        // The partitioned convolution leaves rounding noise far below the clusters.
        float peak = 0.0f;
        for (int t = 0; t < ir.getNumSamples(); ++t)
            peak = std::max(peak, std::fabs(ir.getReadPointer(0)[t]));
        // Stays -1 if the response is silent, and the first check below then fails.
        int measuredFirst = -1;
        int measuredLast = -1;
        for (int t = 0; t < ir.getNumSamples(); ++t)
            if (std::fabs(ir.getReadPointer(0)[t]) > 1e-5f * peak)
            {
                if (measuredFirst < 0)
                    measuredFirst = t;
                measuredLast = t;
            }
        const double energy = windowEnergy(ir, 0, ir.getNumSamples());
        std::printf("ER type %2d: first %d (table %d), last %d (table %d), length %d, energy ratio %.3f\n", type,
                    measuredFirst, first, measuredLast, last, er.getResponseLength(), energy / expectedEnergy);
        EXPECT_GE(measuredFirst, first) << type;
        // The first and last samples may lie up to 48 samples (1 ms) inside the expected span,
        // because the envelope is small at its ends and single noise samples can be close to zero.
        EXPECT_LE(measuredFirst, first + 48) << type;
        EXPECT_LE(measuredLast, last) << type;
        EXPECT_GE(measuredLast, audibleEnd - 48) << type;
        // The last cluster must end inside the response, or its tail would be cut off.
        EXPECT_LT(last, er.getResponseLength()) << type;
        // A finite stretch of noise only comes near its expected energy, hence the margin of 20 %.
        EXPECT_NEAR(energy / expectedEnergy, 1.0, 0.2) << type;
    }
}
} // namespace
} // namespace zelvane::test
