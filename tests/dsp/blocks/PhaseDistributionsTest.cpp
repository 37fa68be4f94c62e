/*
 * Checks that phases and impulse responses derived from magnitudes alone agree with answers known
 * beforehand. A test first fills bins 0 to N/2 with magnitudes, either from a short FIR or from a
 * closed formula, then asks for phases or for a response of a given length and delay. Results are
 * compared with known taps and phases, or transformed back by a direct DFT that is independent of
 * the FFT under test. Each test makes its own PhaseDistributions object, so none depends on
 * another.
 */
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace phaseDistributionsTest
{
using velmor::audio::ComplexSignal32;
using velmor::audio::PhaseDistributions;
using velmor::audio::Signal32;

namespace
{
constexpr double pi = 3.14159265358979323846;

// H(k) of a short FIR at N points, bins 0..N/2.
std::vector<std::complex<double>> spectrumOf(const std::vector<double>& h, int n)
{
    // A direct sum over the taps, value-initialised to zero. Taps beyond the end of h count as
    // zeros, so a 256-tap response evaluated at n = 1024 lands on the same bins as 513 given
    // magnitudes, without padding.
    std::vector<std::complex<double>> H(static_cast<size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        for (size_t i = 0; i < h.size(); ++i)
            H[static_cast<size_t>(k)] += h[i] * std::polar(1.0, -2.0 * pi * k * static_cast<double>(i) / n);
    return H;
}

// Every channel gets the same magnitudes, so a test with two channels can expect identical results
// from both.
Signal32 magnitudesOf(const std::vector<double>& h, int n, int channels = 1)
{
    const auto H = spectrumOf(h, n);
    Signal32 m(channels, n / 2 + 1);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k <= n / 2; ++k)
            m.getWritePointer(c)[k] = static_cast<float>(std::abs(H[static_cast<size_t>(k)]));
    return m;
}

double wrap(double x)
{
    return x - std::nearbyint(x / (2.0 * pi)) * 2.0 * pi;
}
} // namespace

TEST(PhaseDistributions, MinimumPhaseOfAKnownFilter)
{
    // h = [1, 0.5, 0.25] has both zeros inside the unit circle, so it is its own minimum-phase
    // filter: the phase from its magnitudes alone is arg H(k).
    const std::vector<double> h = {1.0, 0.5, 0.25};
    const int n = 64;
    const auto H = spectrumOf(h, n);
    const Signal32 magnitudes = magnitudesOf(h, n, 2);
    Signal32 phases(2, n / 2 + 1);
    PhaseDistributions distributions;
    distributions.getMinimumPhaseSignal(magnitudes, phases);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= n / 2; ++k)
            EXPECT_NEAR(wrap(phases.getReadPointer(c)[k] - std::arg(H[static_cast<size_t>(k)])), 0.0, 1e-4) << k;
}

TEST(PhaseDistributions, MinimumPhaseResponseOfAMaximumPhaseFilter)
{
    // [0.5, 1] has its zero outside the unit circle; its minimum-phase twin with the same
    // magnitudes is [1, 0.5].
    const int n = 256;
    PhaseDistributions distributions;
    const Signal32 response =
        distributions.createImpulseResponse(PhaseDistributions::MinimumPhase, 64, 0, magnitudesOf({0.5, 1.0}, n));
    ASSERT_EQ(response.getNumChannels(), 1);
    ASSERT_EQ(response.getNumSamples(), 64);
    EXPECT_NEAR(response.getReadPointer(0)[0], 1.0f, 1e-3f);
    EXPECT_NEAR(response.getReadPointer(0)[1], 0.5f, 2e-3f);
    for (int i = 2; i < 64; ++i)
        EXPECT_NEAR(response.getReadPointer(0)[i], 0.0f, 1e-3f) << i;
}

TEST(PhaseDistributions, LinearPhaseOfFlatMagnitudesIsTheWindowAtItsCentre)
{
    PhaseDistributions distributions;
    // 33 bins belong to a transform of 64 points, more than the 8 taps asked for. Flat magnitudes
    // with a linear phase are a unit impulse at the delay, so only tap 4 is nonzero and it shows
    // the window's value there.
    const Signal32 flat(2, 33, 1.0f);
    const Signal32 response = distributions.createImpulseResponse(PhaseDistributions::LinearPhase, 8, 4, flat);
    ASSERT_EQ(response.getNumChannels(), 2);
    ASSERT_EQ(response.getNumSamples(), 8);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(response.getReadPointer(c)[i], i == 4 ? 0.9045085f : 0.0f, 1e-5f) << i;
}

TEST(PhaseDistributions, LinearPhaseResponseIsCentredAndMatchesTheMagnitudes)
{
    const int n = 1024;
    const int bins = n / 2 + 1;
    Signal32 magnitudes(1, bins);
    // A smooth low-pass that falls to 0.707 at bin 40. Its response dies away quickly, so cutting
    // it to 256 taps hardly changes the magnitudes checked below.
    for (int k = 0; k < bins; ++k)
        magnitudes.getWritePointer(0)[k] = 1.0f / std::sqrt(1.0f + std::pow(k / 40.0f, 4.0f));

    PhaseDistributions distributions;
    const int length = 256;
    const Signal32 response =
        distributions.createImpulseResponse(PhaseDistributions::LinearPhase, length, length / 2, magnitudes);
    const float* r = response.getReadPointer(0);
    int peak = 0;
    // The comparison is signed: the centre tap has to be the largest positive value, and of equal
    // taps the first is kept.
    for (int i = 0; i < length; ++i)
        if (r[i] > r[peak])
            peak = i;
    EXPECT_EQ(peak, length / 2);
    // Symmetric about the peak up to the window's half-sample offset.
    for (int k = 1; k < length / 2; ++k)
        EXPECT_NEAR(r[peak + k], r[peak - k], 1e-3f * r[peak]) << k;

    const auto H = spectrumOf(std::vector<double>(r, r + length), n);
    for (int k = 0; k < bins; k += 16)
        EXPECT_NEAR(std::abs(H[static_cast<size_t>(k)]), magnitudes.getReadPointer(0)[k], 0.02) << k;
}

TEST(PhaseDistributions, MixedPhasePutsThePeakAfterTheChosenDelay)
{
    const int n = 1024;
    const int bins = n / 2 + 1;
    Signal32 magnitudes(1, bins);
    for (int k = 0; k < bins; ++k)
        magnitudes.getWritePointer(0)[k] = 1.0f / std::sqrt(1.0f + std::pow(k / 60.0f, 4.0f));

    PhaseDistributions distributions;
    // Set before the call, since createImpulseResponse is where the count can take effect.
    distributions.iterations = 15;
    const int length = 256;
    const int delay = 32;
    const Signal32 response =
        distributions.createImpulseResponse(PhaseDistributions::MixedPhase, length, delay, magnitudes);
    ASSERT_EQ(response.getNumSamples(), length);
    const float* r = response.getReadPointer(0);
    int peak = 0;
    // Magnitudes are compared here because the mixed phase does not promise a positive peak.
    for (int i = 0; i < length; ++i)
        if (std::abs(r[i]) > std::abs(r[peak]))
            peak = i;
    EXPECT_NEAR(peak, delay, 4);

    const auto H = spectrumOf(std::vector<double>(r, r + length), n);
    // Only bins 0 to 192 are compared. At bin 192 the target has already fallen to about 0.097, so
    // a tolerance of 0.05 would say little further up.
    for (int k = 0; k < 200; k += 8)
        EXPECT_NEAR(std::abs(H[static_cast<size_t>(k)]), magnitudes.getReadPointer(0)[k], 0.05) << k;
}
} // namespace phaseDistributionsTest
