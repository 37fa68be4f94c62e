/*
 * Checks a real-input FFT against a slow reference DFT, against its own inverse, and against
 * spectra worked out by hand. Samples go through forwardReal into n/2 + 1 complex bins per
 * channel, and inverseReal brings them back scaled by n, so the round-trip tests divide by n. The
 * transform object holds the plan for its current length and takes a new length from the signal it
 * is given. The plan counter is read from a static function of FftPlanner, so the last test looks
 * only at differences.
 */
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

using zelvane::test::noise;

using velmor::audio::ComplexSignal32;
using velmor::audio::FftPlanner;
using velmor::audio::FourierTransform;
using velmor::audio::Signal32;

namespace
{

// The textbook DFT in long double, bins 0 to n/2.
std::vector<std::complex<long double>> naiveDft(const float* x, int n)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<std::complex<long double>> twiddles(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        twiddles[static_cast<size_t>(i)] = std::polar(1.0L, -2 * pi * i / n);
    std::vector<std::complex<long double>> bins(static_cast<size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
    {
        // The factor e^{-2 pi i m / n} repeats every n steps of m, so the product k * i is reduced
        // modulo n and a table of n entries is enough. For n = 8, k = 3, i = 5 the product 15
        // reads entry 7.
        std::complex<long double> sum = 0;
        for (int i = 0; i < n; ++i)
            sum += static_cast<long double>(x[i]) * twiddles[static_cast<size_t>((static_cast<long long>(k) * i) % n)];
        bins[static_cast<size_t>(k)] = sum;
    }
    return bins;
}

// Relative error budget of a float FFT: a few ulps times log2 n, against the signal's energy.
double tolerance(int n)
{
    // For n = 1024 this is 4e-7 * 11 * 32, about 1.4e-4. The bins are unnormalised sums, so their
    // size and rounding error grow with the square root of n for noise.
    return 4e-7 * (std::log2(static_cast<double>(n)) + 1) * std::sqrt(static_cast<double>(n));
}
} // namespace

class FourierTransformSizes : public ::testing::TestWithParam<int>
{
};

TEST_P(FourierTransformSizes, ForwardMatchesTheNaiveDft)
{
    const int n = GetParam();
    const Signal32 x = noise(2, n, 1000u + static_cast<unsigned>(n));
    ComplexSignal32 X(2, n / 2 + 1);
    FourierTransform fft;
    // Nothing is allocated beforehand: forwardReal plans for the length of x, and the two checks
    // below read that length back. The order is log2 n, 10 for n = 1024.
    fft.forwardReal(x, X);
    EXPECT_EQ(fft.getLength(), n);
    EXPECT_EQ(1 << fft.getOrder(), n);
    for (int c = 0; c < 2; ++c)
    {
        const auto expected = naiveDft(x.getReadPointer(c), n);
        double worst = 0;
        for (int k = 0; k <= n / 2; ++k)
        {
            const std::complex<long double> got(X.getReadPointer(c)[k].real(), X.getReadPointer(c)[k].imag());
            worst = std::max(worst, static_cast<double>(std::abs(got - expected[static_cast<size_t>(k)])));
        }
        EXPECT_LT(worst, tolerance(n)) << "n " << n << " channel " << c;
        // Bin 0 sums x[i] and bin n/2 sums x[i] with alternating sign, both real for real input,
        // so the imaginary parts must be exactly zero and not merely small.
        EXPECT_EQ(X.getReadPointer(c)[0].imag(), 0.0f);
        EXPECT_EQ(X.getReadPointer(c)[n / 2].imag(), 0.0f);
    }
}

TEST_P(FourierTransformSizes, InverseOfForwardIsNTimesTheInput)
{
    const int n = GetParam();
    const Signal32 x = noise(3, n, 7u + static_cast<unsigned>(n));
    ComplexSignal32 X(3, n / 2 + 1);
    Signal32 y(3, n);
    FourierTransform fft;
    fft.forwardReal(x, X);
    fft.inverseReal(X, y);
    // Neither direction scales, so a sample of 0.5 comes back as 512 for n = 1024; dividing first
    // puts the error on the scale of the input.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(y.getReadPointer(c)[i] / n, x.getReadPointer(c)[i], tolerance(n)) << "n " << n << " i " << i;
}

// Length 2 is the extreme case: its two bins are 0 and n/2, both edge bins, with no ordinary bin
// between them.
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FourierTransformSizes,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192));

TEST(FourierTransform, InverseTreatsEdgeBinsAsReal)
{
    // A spectrum with imaginary parts in bins 0 and N/2 is read as if they were 0.
    const int n = 16;
    ComplexSignal32 X(1, n / 2 + 1, std::complex<float>(0.0f, 0.0f));
    X.getWritePointer(0)[0] = {3.0f, 5.0f};
    X.getWritePointer(0)[n / 2] = {2.0f, -7.0f};
    Signal32 x(1, n);
    FourierTransform fft;
    fft.inverseReal(X, x);
    // Each edge bin counts once, having no mirrored partner, so even samples are 3 + 2 = 5 and odd
    // ones 3 - 2 = 1. An imaginary part leaking in would shift these values.
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x.getReadPointer(0)[i], 3.0f + 2.0f * ((i % 2) ? -1.0f : 1.0f), 1e-5f);
    // The caller's spectrum is left as it was.
    EXPECT_EQ(X.getReadPointer(0)[0].imag(), 5.0f);
}

TEST(FourierTransform, ReplansWhenTheLengthChangesAndCopiesPlanAfresh)
{
    FourierTransform fft;
    // Going back to 64 after 256 also catches a plan or table left over from the longer length.
    for (int n : {64, 256, 64})
    {
        Signal32 x(1, n, 0.0f);
        x.getWritePointer(0)[1] = 1.0f; // e^{-2 pi i k / n}
        ComplexSignal32 X(1, n / 2 + 1);
        fft.forwardReal(x, X);
        ASSERT_EQ(fft.getLength(), n);
        for (int k = 0; k <= n / 2; ++k)
        {
            const double angle = -2 * M_PI * k / n;
            ASSERT_NEAR(X.getReadPointer(0)[k].real(), std::cos(angle), 1e-6);
            ASSERT_NEAR(X.getReadPointer(0)[k].imag(), std::sin(angle), 1e-6);
        }
    }
    FourierTransform copy(fft);
    EXPECT_EQ(copy.getLength(), 64);
    FourierTransform moved(std::move(copy));
    EXPECT_EQ(moved.getLength(), 64);
    // Reading the moved-from object is deliberate: it must report length 0, not a length whose
    // plan it no longer holds.
    EXPECT_EQ(copy.getLength(), 0);
}

TEST(FourierTransform, DestroyingInverseGivesTheSameSamplesAndSparesSharedCopies)
{
    for (int n : {16, 1024, 4096})
    {
        const Signal32 x = noise(2, n, 17u);
        FourierTransform fft;
        ComplexSignal32 X(2, n / 2 + 1);
        fft.forwardReal(x, X);
        X.getWritePointer(0)[0].imag(3.0f); // the edge bins count as real either way
        X.getWritePointer(1)[n / 2].imag(-2.0f);
        Signal32 kept(2, n), destroyed(2, n);
        // The preserving inverse has to run first, because the destroying one may overwrite X.
        fft.inverseReal(X, kept);
        const ComplexSignal32 copy = X;
        // The vector holds its own values, so the comparison at the end does not look at storage
        // that copy might share with X.
        const std::vector<std::complex<float>> before(copy.getReadPointer(1), copy.getReadPointer(1) + n / 2 + 1);
        fft.inverseRealDestroying(X, destroyed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(destroyed.getReadPointer(c)[i], kept.getReadPointer(c)[i]) << n << " sample " << i;
        EXPECT_EQ(std::vector<std::complex<float>>(copy.getReadPointer(1), copy.getReadPointer(1) + n / 2 + 1), before);
    }
}

TEST(FourierTransform, OneChannelAtATimeWritesOnlyThatChannel)
{
    const int n = 1024;
    const Signal32 x = noise(3, n, 23u);
    FourierTransform fft;
    ComplexSignal32 whole(3, n / 2 + 1);
    fft.forwardReal(x, whole);
    // Untouched bins must still hold this value afterwards, which shows a stray write even where
    // it would have written zero.
    const std::complex<float> marker(5.0f, -5.0f);
    ComplexSignal32 single(3, n / 2 + 1);
    for (int c = 0; c < 3; ++c)
        std::fill_n(single.getWritePointer(c), n / 2 + 1, marker);
    fft.forwardReal(x, single, 1);
    fft.forwardReal(x, single, 3); // no such channel: nothing happens
    for (int k = 0; k <= n / 2; ++k)
    {
        ASSERT_EQ(single.getReadPointer(0)[k], marker) << k;
        ASSERT_EQ(single.getReadPointer(1)[k], whole.getReadPointer(1)[k]) << k;
        ASSERT_EQ(single.getReadPointer(2)[k], marker) << k;
    }
}

// An owner that never runs the inverse plans the forward direction alone, copies too; the first
// inverse asked for plans it then.
TEST(FourierTransform, ForwardOnlyPlansOneDirectionUntilAnInverseIsAsked)
{
    const int n = 256;
    const Signal32 x = noise(1, n, 31u);
    ComplexSignal32 expected(1, n / 2 + 1);
    FourierTransform both;
    both.forwardReal(x, expected);
    // Read after the reference transform has run, so the plans of that object stay out of the
    // difference.
    const long before = FftPlanner::getPlanCount();
    FourierTransform fft;
    fft.allocateForward(n);
    EXPECT_EQ(FftPlanner::getPlanCount() - before, 1);
    ComplexSignal32 X(1, n / 2 + 1);
    fft.forwardReal(x, X);
    const FourierTransform copy(fft);
    // One plan for fft and one for its copy; the forwardReal between them reused the plan from
    // allocateForward.
    EXPECT_EQ(FftPlanner::getPlanCount() - before, 2);
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_LT(std::abs(X.getReadPointer(0)[k] - expected.getReadPointer(0)[k]), tolerance(n)) << k;
    Signal32 y(1, n);
    // No inverse has been prepared for fft here, so this call must plan it and still keep the
    // length at n.
    fft.inverseReal(X, y);
    EXPECT_EQ(fft.getLength(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(y.getReadPointer(0)[i] / n, x.getReadPointer(0)[i], tolerance(n)) << i;
}
