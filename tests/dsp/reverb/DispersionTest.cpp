#include "dsp/reverb/Dispersion.h"

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using velmor::audio::Dispersion;
using velmor::audio::Signal32;

namespace zelvane::test
{
namespace
{
TEST(Dispersion, LengthFollowsTheRate)
{
    EXPECT_EQ(Dispersion::design(100.0f, 44100.0).getNumSamples(), 2048);
    EXPECT_EQ(Dispersion::design(100.0f, 48000.0).getNumSamples(), 2048);
    EXPECT_EQ(Dispersion::design(100.0f, 96000.0).getNumSamples(), 4096);
    EXPECT_EQ(Dispersion::design(100.0f, 192000.0).getNumSamples(), 8192);
}

TEST(Dispersion, ZeroIsAUnitImpulse)
{
    const auto response = Dispersion::design(0.0f, 48000.0);
    EXPECT_NEAR(response.getReadPointer(0)[0], 1.0f, 1e-6f);
    for (int t = 1; t < response.getNumSamples(); ++t)
        ASSERT_NEAR(response.getReadPointer(0)[t], 0.0f, 1e-6f) << t;
}

// An all-pass: unit magnitude in every bin, and the group delay the phase steps give,
// -dphi/domega = (scale ln K - scale ln(i + 1)) N / 2 pi samples between bins i and i + 1.
TEST(Dispersion, AllPassWithTheDesignedGroupDelay)
{
    const int size = 2048;
    const int bins = size / 2 + 1;
    const auto response = Dispersion::design(100.0f, 48000.0);
    velmor::audio::FourierTransform transform;
    transform.allocate(size);
    velmor::audio::ComplexSignal32 spectrum(1, bins);
    transform.forwardReal(response, spectrum);
    const auto* x = spectrum.getReadPointer(0);
    double worst = 0.0;
    // The Nyquist bin of a real response cannot carry the designed phase: only its real part
    // stays, so it alone is left out.
    for (int i = 0; i < bins - 1; ++i)
        worst = std::max(worst, std::fabs(20.0 * std::log10(std::abs(x[i]))));
    std::printf("Dispersion all-pass: largest magnitude deviation %.5f dB below Nyquist, %.2f dB at it\n", worst,
                20.0 * std::log10(std::abs(x[bins - 1])));
    EXPECT_LT(worst, 0.01);

    const double scale = 2.0 * M_PI / std::log(static_cast<double>(bins));
    for (const int i : {4, 16, 64, 256, 800})
    {
        const double step = std::arg(x[i + 1] / x[i]);
        const double measured = -step * size / (2.0 * M_PI);
        const double designed = -std::log((i + 1.0) / bins) * scale * size / (2.0 * M_PI);
        // The phase step wraps to (-pi, pi]: compare modulo one period of N samples.
        const double difference = std::remainder(measured - designed, static_cast<double>(size));
        EXPECT_NEAR(difference, 0.0, 0.5) << i;
    }
}

// After a new response is crossfaded in, the output is exactly the stream filtered by the new
// response from the start: each filter has seen each block once. A filter run twice over the
// block of the change would hold it twice in its history and differ afterwards.
TEST(Dispersion, ChangeCarriesOnAsIfTheNewResponseHadRunAllAlong)
{
    const auto first = Dispersion::design(30.0f, 48000.0);
    const auto second = Dispersion::design(90.0f, 48000.0);
    const auto stream = noise(2, 20 * 512, 11, 0.5f);
    Dispersion dispersion;
    dispersion.setResponse(first, 2);
    velmor::audio::FirFilter reference(second.createMultichannelSignal(2));
    for (int b = 0; b < 20; ++b)
    {
        const auto block = stream.extractSection(b * 512, 512);
        const auto out = b == 8 ? dispersion.process(block, second) : dispersion.process(block);
        const auto expected = reference.processMultiple(block).front();
        if (b <= 8)
            continue;
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 512; ++t)
                ASSERT_NEAR(out.getReadPointer(c)[t], expected.getReadPointer(c)[t], 1e-4f) << b << " " << t;
    }
}
} // namespace
} // namespace zelvane::test
