#include "dsp/blocks/PairedFourierTransform.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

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
    return 4e-7 * (std::log2(static_cast<double>(n)) + 1) * std::sqrt(static_cast<double>(n));
}
} // namespace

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
    const Signal32 parts = noise(4, n / 2 + 1, 700u + static_cast<unsigned>(n));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= n / 2; ++k)
            X.getWritePointer(c)[k] = {parts.getReadPointer(2 * c)[k], parts.getReadPointer(2 * c + 1)[k]};
    Signal32 expected(2, n);
    FourierTransform real;
    real.inverseReal(X, expected);
    Signal32 y(2, n);
    PairedFourierTransform paired;
    paired.allocate(n);
    paired.inverse(X.getReadPointer(0), X.getReadPointer(1), y.getWritePointer(0), y.getWritePointer(1));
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
    paired.packWindowed(x.getReadPointer(0), x.getReadPointer(1), w.getReadPointer(0), w.getReadPointer(1),
                        packed.getWritePointer(0), packed.getWritePointer(1));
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
    const Signal32 parts = noise(4, n / 2 + 1, 1300u + static_cast<unsigned>(n));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= n / 2; ++k)
            X.getWritePointer(c)[k] = {parts.getReadPointer(2 * c)[k], parts.getReadPointer(2 * c + 1)[k]};
    const Signal32 w = noise(2, n, 1500u + static_cast<unsigned>(n));
    const Signal32 sums = noise(2, n, 1700u + static_cast<unsigned>(n));
    PairedFourierTransform paired;
    paired.allocate(n);
    Signal32 y(2, n);
    paired.inverse(X.getReadPointer(0), X.getReadPointer(1), y.getWritePointer(0), y.getWritePointer(1));
    paired.inverseKept(X.getReadPointer(0), X.getReadPointer(1));
    // Sections of odd starts and lengths as well, which leave the vector lanes part-filled.
    const int sections[][2] = {{0, n}, {n / 2, n / 2}, {1, n - 1}, {n / 4, n / 4 + 1}, {n - 1, 1}};
    for (const bool add : {false, true})
        for (const auto& section : sections)
        {
            const int from = section[0];
            const int count = std::min(section[1], n - from);
            Signal32 out = sums;
            paired.windowSection(from, count, w.getReadPointer(0), w.getReadPointer(1), out.getWritePointer(0),
                                 out.getWritePointer(1), add);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < count; ++i)
                {
                    const float product = y.getReadPointer(c)[from + i] * w.getReadPointer(c)[from + i];
                    ASSERT_EQ(out.getReadPointer(c)[i], add ? sums.getReadPointer(c)[i] + product : product)
                        << "n " << n << " from " << from << " i " << i << " add " << add;
                }
        }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, PairedFourierTransformSizes,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 128, 512, 2048, 4096));
} // namespace pairedFourierTransformTest
