/*
 * Checks a transform that handles two real signals of length n with one complex transform of a + i
 * b, parting the result into two spectra of n / 2 + 1 bins. It is compared with the plain real
 * transform, with its own round trip and with a bin-by-bin calculation on FFTW. The object needs
 * allocate(n) first and then holds working data between calls: packWindowed fills what
 * forwardPacked transforms, and inverseKept leaves what windowSection reads. Where the same
 * operations are expected in the same order, results must be equal to the bit, elsewhere within a
 * tolerance that grows with n.
 */
#include "dsp/blocks/PairedFourierTransform.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"
#include "tests/support/TestSignals.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace pairedFourierTransformTest
{
using zelvane::test::noise;

using velmor::audio::ComplexSignal32;
using velmor::audio::FourierTransform;
using velmor::audio::PairedFourierTransform;
using velmor::audio::Signal32;

namespace
{
// A few ulps times log2 n, against the signal's energy, as for the real transform.
double tolerance(int n)
{
    // Gives 2.4e-6 for n = 4 and about 3.3e-4 for n = 4096.
    return 4e-7 * (std::log2(static_cast<double>(n)) + 1) * std::sqrt(static_cast<double>(n));
}

/** Two noise spectra of n / 2 + 1 bins into X, parts seeded by seed. */
void fillNoiseSpectra(ComplexSignal32& X, int n, unsigned seed)
{
    // Channels 0 and 1 become the real and imaginary parts of the first spectrum, 2 and 3 those of
    // the second. Bins 0 and n / 2 get imaginary parts too, which no real signal has, so the
    // inverses under test have to disregard them.
    const Signal32 parts = noise(4, n / 2 + 1, seed);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= n / 2; ++k)
            X.getWritePointer(c)[k] = {parts.getReadPointer(2 * c)[k], parts.getReadPointer(2 * c + 1)[k]};
}
} // namespace

// The parameter is the transform length n; the tests derive from it their buffer sizes and their
// noise seeds.
class PairedFourierTransformSizes : public ::testing::TestWithParam<int>
{
};

TEST_P(PairedFourierTransformSizes, SpectraAreTheRealTransformsOfEach)
{
    const int n = GetParam();
    const Signal32 x = noise(2, n, 300u + static_cast<unsigned>(n));
    ComplexSignal32 expected(2, n / 2 + 1);
    FourierTransform real;
    real.forwardReal(x, expected);
    ComplexSignal32 X(2, n / 2 + 1);
    PairedFourierTransform paired;
    paired.allocate(n);
    paired.forward(x.getReadPointer(0), x.getReadPointer(1), X.getWritePointer(0), X.getWritePointer(1));
    for (int c = 0; c < 2; ++c)
    {
        double worst = 0;
        for (int k = 0; k <= n / 2; ++k)
            worst =
                std::max(worst, static_cast<double>(std::abs(X.getReadPointer(c)[k] - expected.getReadPointer(c)[k])));
        EXPECT_LT(worst, tolerance(n)) << "n " << n << " channel " << c;
        // For real input the first and the last bin are plain sums of real terms, so their
        // imaginary parts must be exactly zero and not merely small.
        EXPECT_EQ(X.getReadPointer(c)[0].imag(), 0.0f);
        EXPECT_EQ(X.getReadPointer(c)[n / 2].imag(), 0.0f);
    }
}

TEST_P(PairedFourierTransformSizes, InverseOfForwardIsNTimesEachInput)
{
    const int n = GetParam();
    const Signal32 x = noise(2, n, 500u + static_cast<unsigned>(n));
    ComplexSignal32 X(2, n / 2 + 1);
    Signal32 y(2, n);
    PairedFourierTransform paired;
    paired.allocate(n);
    paired.forward(x.getReadPointer(0), x.getReadPointer(1), X.getWritePointer(0), X.getWritePointer(1));
    // Imaginary parts in the edge bins are read as zero.
    X.getWritePointer(0)[0].imag(3.0f);
    X.getWritePointer(1)[n / 2].imag(-2.0f);
    // Had the edge parts been used, they would have leaked into the other signal: 3i in bin 0 of
    // the first spectrum adds 3 to every value of the second output. Even divided by n = 4096 that
    // is 7e-4, above the tolerance of 3.3e-4.
    paired.inverse(X.getReadPointer(0), X.getReadPointer(1), y.getWritePointer(0), y.getWritePointer(1));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(y.getReadPointer(c)[i] / n, x.getReadPointer(c)[i], tolerance(n))
                << "n " << n << " channel " << c << " i " << i;
}

TEST_P(PairedFourierTransformSizes, InverseMatchesTheRealInverseOfEach)
{
    const int n = GetParam();
    ComplexSignal32 X(2, n / 2 + 1);
    fillNoiseSpectra(X, n, 700u + static_cast<unsigned>(n));
    Signal32 expected(2, n);
    FourierTransform real;
    real.inverseReal(X, expected);
    Signal32 y(2, n);
    PairedFourierTransform paired;
    paired.allocate(n);
    paired.inverse(X.getReadPointer(0), X.getReadPointer(1), y.getWritePointer(0), y.getWritePointer(1));
    // The inverse leaves out the division by n, so the error allowed here is n times that of the
    // round trip, where the values are divided first.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(y.getReadPointer(c)[i], expected.getReadPointer(c)[i], tolerance(n) * n)
                << "n " << n << " channel " << c << " i " << i;
}

TEST_P(PairedFourierTransformSizes, WindowedPackingIsTheForwardOfTheWindowedSignals)
{
    const int n = GetParam();
    const Signal32 x = noise(2, n, 900u + static_cast<unsigned>(n));
    const Signal32 w = noise(2, n, 1100u + static_cast<unsigned>(n));
    Signal32 windowed(2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            windowed.getWritePointer(c)[i] = x.getReadPointer(c)[i] * w.getReadPointer(c)[i];
    PairedFourierTransform paired;
    paired.allocate(n);
    ComplexSignal32 expected(2, n / 2 + 1);
    paired.forward(windowed.getReadPointer(0), windowed.getReadPointer(1), expected.getWritePointer(0),
                   expected.getWritePointer(1));
    Signal32 packed(2, n);
    ComplexSignal32 X(2, n / 2 + 1);
    // Multiplies by the windows and packs in one pass, keeping the packed pair inside the object.
    // The last two arguments also receive the windowed signals, which are compared below.
    paired.packWindowed(x.getReadPointer(0), x.getReadPointer(1), w.getReadPointer(0), w.getReadPointer(1),
                        packed.getWritePointer(0), packed.getWritePointer(1));
    // Takes no input of its own: it transforms what packWindowed has just left, so no other call
    // on the object should come between them.
    paired.forwardPacked(X.getWritePointer(0), X.getWritePointer(1));
    // The same operations in the same order: equal to the bit.
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(packed.getReadPointer(c)[i], windowed.getReadPointer(c)[i]) << "n " << n << " i " << i;
        for (int k = 0; k <= n / 2; ++k)
            ASSERT_EQ(X.getReadPointer(c)[k], expected.getReadPointer(c)[k]) << "n " << n << " k " << k;
    }
}

TEST_P(PairedFourierTransformSizes, WindowedSectionsAreTheInverseTimesTheWindow)
{
    const int n = GetParam();
    ComplexSignal32 X(2, n / 2 + 1);
    fillNoiseSpectra(X, n, 1300u + static_cast<unsigned>(n));
    const Signal32 w = noise(2, n, 1500u + static_cast<unsigned>(n));
    const Signal32 sums = noise(2, n, 1700u + static_cast<unsigned>(n));
    PairedFourierTransform paired;
    paired.allocate(n);
    Signal32 y(2, n);
    paired.inverse(X.getReadPointer(0), X.getReadPointer(1), y.getWritePointer(0), y.getWritePointer(1));
    // Same inverse as above, but the result stays in the object, from where the windowSection
    // calls below read it again and again without using it up.
    paired.inverseKept(X.getReadPointer(0), X.getReadPointer(1));
    // Sections of odd starts and lengths as well, which leave the vector lanes part-filled.
    const int sections[][2] = {{0, n}, {n / 2, n / 2}, {1, n - 1}, {n / 4, n / 4 + 1}, {n - 1, 1}};
    for (const bool add : {false, true})
        for (const auto& section : sections)
        {
            const int from = section[0];
            const int count = std::min(section[1], n - from);
            // Starts from noise instead of zeros, so that the run without add shows old values
            // being overwritten and the run with add shows them being kept.
            Signal32 out = sums;
            paired.windowSection(from, count, w.getReadPointer(0), w.getReadPointer(1), out.getWritePointer(0),
                                 out.getWritePointer(1), add);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < count; ++i)
                {
                    // The section's start applies to the signal and the window but not to the
                    // output, which is filled from index 0. For n = 8 the section {2, 3} reads
                    // samples 2, 3 and 4 and writes 0, 1 and 2.
                    const float product = y.getReadPointer(c)[from + i] * w.getReadPointer(c)[from + i];
                    ASSERT_EQ(out.getReadPointer(c)[i], add ? sums.getReadPointer(c)[i] + product : product)
                        << "n " << n << " from " << from << " i " << i << " add " << add;
                }
        }
}

TEST_P(PairedFourierTransformSizes, PartingAndJoiningAreThoseOfOneBinAtATime)
{
    // Against the complex transform of a + i b, parted and joined here a bin at a time: whatever
    // vector width the processor offers, the bins are the same to the bit. Tests plan by
    // estimate, so this plan is the transform's own.
    const int n = GetParam();
    using Complex = std::complex<float>;
    // FFTW's allocator gives memory aligned for its vector code. The casts work because
    // std::complex<float> and fftwf_complex are both laid out as a real and an imaginary float.
    auto* in = reinterpret_cast<Complex*>(fftwf_alloc_complex(static_cast<size_t>(n)));
    auto* out = reinterpret_cast<Complex*>(fftwf_alloc_complex(static_cast<size_t>(n)));
    // Both plans are bound to the same in and out arrays, so executing either one overwrites what
    // the other left in out.
    auto plan = [&](int sign)
    {
        return fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(in), reinterpret_cast<fftwf_complex*>(out), sign,
                                 FFTW_ESTIMATE);
    };
    const fftwf_plan forwardPlan = plan(FFTW_FORWARD);
    const fftwf_plan inversePlan = plan(FFTW_BACKWARD);
    PairedFourierTransform paired;
    paired.allocate(n);

    const Signal32 x = noise(2, n, 1900u + static_cast<unsigned>(n));
    for (int t = 0; t < n; ++t)
        in[t] = {x.getReadPointer(0)[t], x.getReadPointer(1)[t]};
    fftwf_execute(forwardPlan);
    ComplexSignal32 X(2, n / 2 + 1);
    paired.forward(x.getReadPointer(0), x.getReadPointer(1), X.getWritePointer(0), X.getWritePointer(1));
    for (int k = 0; k <= n / 2; ++k)
    {
        const Complex w = out[k];
        // Bin k is parted with the help of its mirror n - k. Bin 0 is its own mirror, as index n
        // would lie past the end of the array; bin n / 2 is so by the formula.
        const Complex m = out[k == 0 ? 0 : n - k];
        // This is half of w plus the conjugate of m, and b is half their difference divided by i.
        // With w = 3 + 4i and m = 1 + 2i, a is 2 + i and b is 3 - i, and a + i b gives w again.
        const Complex a{0.5f * (w.real() + m.real()), 0.5f * (w.imag() - m.imag())};
        const Complex b{0.5f * (w.imag() + m.imag()), 0.5f * -(w.real() - m.real())};
        ASSERT_EQ(X.getReadPointer(0)[k], a) << "n " << n << " k " << k;
        ASSERT_EQ(X.getReadPointer(1)[k], b) << "n " << n << " k " << k;
    }

    fillNoiseSpectra(X, n, 2100u + static_cast<unsigned>(n));
    const Complex* A = X.getReadPointer(0);
    const Complex* B = X.getReadPointer(1);
    // The edge bins of a real signal's spectrum are real, so the two spectra share one complex
    // value here: the first in the real part, the second in the imaginary part.
    in[0] = {A[0].real(), B[0].real()};
    in[n / 2] = {A[n / 2].real(), B[n / 2].real()};
    // Joins the spectra as A + i B in bin k and conj(A) + i conj(B) in its mirror. With A = 2 + i
    // and B = 3 - i that gives 3 + 4i and 1 + 2i, the values parted in the example above. For n =
    // 2 the loop does nothing, as both bins are edges.
    for (int k = 1; k < n / 2; ++k)
    {
        in[k] = {A[k].real() - B[k].imag(), A[k].imag() + B[k].real()};
        in[n - k] = {B[k].imag() + A[k].real(), B[k].real() - A[k].imag()};
    }
    fftwf_execute(inversePlan);
    Signal32 y(2, n);
    paired.inverse(A, B, y.getWritePointer(0), y.getWritePointer(1));
    for (int t = 0; t < n; ++t)
    {
        // The joined spectrum is that of a + i b, so the first signal is the real part of the
        // output and the second the imaginary part.
        ASSERT_EQ(y.getReadPointer(0)[t], out[t].real()) << "n " << n << " t " << t;
        ASSERT_EQ(y.getReadPointer(1)[t], out[t].imag()) << "n " << n << " t " << t;
    }
    fftwf_destroy_plan(forwardPlan);
    fftwf_destroy_plan(inversePlan);
    fftwf_free(in);
    fftwf_free(out);
}

TEST_P(PairedFourierTransformSizes, PackingWithoutTheWindowedSignalsTellsWhichIsSilent)
{
    const int n = GetParam();
    const Signal32 x = noise(2, n, 2300u + static_cast<unsigned>(n));
    const Signal32 w = noise(2, n, 2500u + static_cast<unsigned>(n));
    PairedFourierTransform paired;
    paired.allocate(n);
    ComplexSignal32 expected(2, n / 2 + 1);
    Signal32 windowed(2, n);
    paired.packWindowed(x.getReadPointer(0), x.getReadPointer(1), w.getReadPointer(0), w.getReadPointer(1),
                        windowed.getWritePointer(0), windowed.getWritePointer(1));
    paired.forwardPacked(expected.getWritePointer(0), expected.getWritePointer(1));
    // The result is a mask of the signals that are not silent: 1 for the first, 2 for the second,
    // so 3 for both. Without output pointers the windowed signals are not handed back, but the
    // packing must be the same.
    EXPECT_EQ(paired.packWindowed(x.getReadPointer(0), x.getReadPointer(1), w.getReadPointer(0), w.getReadPointer(1)),
              3);
    ComplexSignal32 X(2, n / 2 + 1);
    paired.forwardPacked(X.getWritePointer(0), X.getWritePointer(1));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= n / 2; ++k)
            ASSERT_EQ(X.getReadPointer(c)[k], expected.getReadPointer(c)[k]) << "n " << n << " k " << k;

    // One value other than zero, at either end or in the middle, makes a signal not silent;
    // negative zeros do not.
    const std::vector<float> zeros(static_cast<size_t>(n), 0.0f);
    const std::vector<float> negativeZeros(static_cast<size_t>(n), -0.0f);
    // Both ends and the middle are tried so that a scan which skips the first or the last values
    // is caught. For n = 2 the middle and the end are the same sample.
    for (const int at : {0, n / 2, n - 1})
    {
        std::vector<float> one = zeros;
        one[static_cast<size_t>(at)] = 1e-3f;
        // Points to the first noise window, which serves both signals here.
        const float* ones = w.getReadPointer(0);
        EXPECT_EQ(paired.packWindowed(one.data(), zeros.data(), ones, ones), 1) << "n " << n << " at " << at;
        // The signals have changed places, so the one value now lies in the second and the mask is
        // 2.
        EXPECT_EQ(paired.packWindowed(negativeZeros.data(), one.data(), ones, ones), 2) << "n " << n << " at " << at;
    }
    EXPECT_EQ(paired.packWindowed(zeros.data(), negativeZeros.data(), w.getReadPointer(0), w.getReadPointer(1)), 0);
}

// The small lengths matter as much as the large ones: 2 has edge bins only, 4 has a single bin
// between them, and lengths this short leave no full vector to work on in wide registers.
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, PairedFourierTransformSizes,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 128, 512, 2048, 4096));
} // namespace pairedFourierTransformTest
