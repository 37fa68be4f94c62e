/*
 * Checks the random phases that PhaseRandomization draws from a seed and the decaying or growing
 * noise bursts it makes of them. initPhaseDistribution must come first: it takes the channel count
 * and rate from the format and fixes the length, the transform length and the phases.
 * getCoefficients then joins those phases with given magnitudes and returns one response per
 * channel. The tests measure the responses by energy and correlation, as single taps are random.
 */
#include "dsp/blocks/PhaseRandomization.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using velmor::audio::AudioFormat;
using velmor::audio::PhaseRandomization;
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

namespace
{
} // namespace

TEST(PhaseRandomization, LengthsAndRepeatability)
{
    PhaseRandomization a, b;
    a.initPhaseDistribution(defaultFormat(2, 48000.0), 0.05f, 0.0f, 7);
    b.initPhaseDistribution(defaultFormat(2, 48000.0), 0.05f, 0.0f, 7);
    // 0.05 s at 48000 Hz are 2400 taps. The transform is the first power of two that holds twice
    // the length, 4800 giving 8192, and its half spectrum has 8192 / 2 + 1 = 4097 bins.
    EXPECT_EQ(a.getLength(), 2400);
    EXPECT_EQ(a.getTransformLength(), 8192);
    ASSERT_EQ(a.getPhaseDistribution().getNumChannels(), 2);
    ASSERT_EQ(a.getPhaseDistribution().getNumSamples(), 4097);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4097; ++k)
            ASSERT_EQ(a.getPhaseDistribution().getReadPointer(c)[k], b.getPhaseDistribution().getReadPointer(c)[k]);

    // Another seed, another distribution; channels differ from each other.
    b.initPhaseDistribution(defaultFormat(2, 48000.0), 0.05f, 0.0f, 8);
    // Bins 0 and 4096 are left out, as they must be real in the spectrum of a real signal and have
    // no free phase. Of the 4095 others a few may coincide by chance.
    int same = 0, sameChannels = 0;
    for (int k = 1; k < 4096; ++k)
    {
        same += a.getPhaseDistribution().getReadPointer(0)[k] == b.getPhaseDistribution().getReadPointer(0)[k];
        sameChannels += a.getPhaseDistribution().getReadPointer(0)[k] == a.getPhaseDistribution().getReadPointer(1)[k];
    }
    EXPECT_LT(same, 10);
    EXPECT_LT(sameChannels, 10);
}

TEST(PhaseRandomization, FlatMagnitudesGiveDecorrelatedBurstsWithinTheLength)
{
    PhaseRandomization randomization;
    // 0.015625 is 1/64, exact in float, so the length is exactly 750.
    randomization.initPhaseDistribution(defaultFormat(2, 48000.0), 0.015625f, 0.0f, 3);
    const int length = randomization.getLength();
    const int bins = randomization.getTransformLength() / 2 + 1;
    ASSERT_EQ(length, 750);
    ASSERT_EQ(bins, 1025);

    // One channel of magnitudes serves both output channels; their number comes from the format.
    const Signal32 coefficients = randomization.getCoefficients(Signal32(1, bins, 1.0f));
    ASSERT_EQ(coefficients.getNumChannels(), 2);
    ASSERT_EQ(coefficients.getNumSamples(), length);

    // Nearly all of the all-pass response's unit energy lies in the first L taps.
    double cross = 0.0;
    // With every bin at magnitude 1 the whole response has energy 1 by Parseval, so the sum over
    // the kept taps shows directly how much was cut off.
    double energy[2] = {0.0, 0.0};
    for (int i = 0; i < length; ++i)
    {
        for (int c = 0; c < 2; ++c)
            energy[c] += coefficients.getReadPointer(c)[i] * coefficients.getReadPointer(c)[i];
        cross += coefficients.getReadPointer(0)[i] * coefficients.getReadPointer(1)[i];
    }
    for (double e : energy)
        EXPECT_NEAR(e, 1.0, 0.05);
    // Dividing by the root of both energies gives a correlation between 0 and 1. Independent noise
    // of 750 taps would be near 1/sqrt(750), about 0.04, well below the limit.
    EXPECT_LT(std::abs(cross) / std::sqrt(energy[0] * energy[1]), 0.2);
}

TEST(PhaseRandomization, SlopeShapesTheEnvelope)
{
    // The share of the energy in the first half of the taps. An even envelope would give about
    // 0.5, so the two limits below show that a positive slope moves energy to the start and a
    // negative one to the end.
    const auto firstHalfShare = [](float slope)
    {
        PhaseRandomization randomization;
        randomization.initPhaseDistribution(defaultFormat(1, 48000.0), 0.02f, slope, 11);
        const int bins = randomization.getTransformLength() / 2 + 1;
        const Signal32 h = randomization.getCoefficients(Signal32(1, bins, 1.0f));
        double first = 0.0, total = 0.0;
        for (int i = 0; i < h.getNumSamples(); ++i)
        {
            const double e = h.getReadPointer(0)[i] * h.getReadPointer(0)[i];
            total += e;
            if (i < h.getNumSamples() / 2)
                first += e;
        }
        return first / total;
    };
    EXPECT_GT(firstHalfShare(2.0f), 0.6);
    EXPECT_LT(firstHalfShare(-2.0f), 0.4);
}

TEST(PhaseRandomization, ZeroDurationGivesNoTaps)
{
    PhaseRandomization randomization;
    randomization.initPhaseDistribution(defaultFormat(2, 48000.0), 0.0f, 0.0f, 1);
    EXPECT_EQ(randomization.getLength(), 0);
    // Even without taps the result keeps the format's two channels, so callers can still loop over
    // them.
    const Signal32 h = randomization.getCoefficients(Signal32(1, 2, 1.0f));
    EXPECT_EQ(h.getNumChannels(), 2);
    EXPECT_EQ(h.getNumSamples(), 0);
}
