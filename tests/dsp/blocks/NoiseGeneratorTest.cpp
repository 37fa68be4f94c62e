/*
 * Checks the noise generator by its statistics and by its repeatability. A generator is
 * initialised as Gaussian or uniform with channel count, level, correlation and seed, and generate
 * then draws the next block from its random stream. Mean, covariance and correlation are measured
 * over long blocks, with tolerances well above the sampling error, while the sequence tests
 * compare values exactly.
 */
#include "dsp/blocks/NoiseGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using velmor::audio::NoiseGenerator;
using velmor::audio::Signal;

namespace
{
double mean(const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += x[i];
    return s / n;
}

// Divides by n, not n - 1, which makes no visible difference at these lengths. With x and y the
// same channel it gives the variance.
double covariance(const float* x, const float* y, int n)
{
    const double mx = mean(x, n);
    const double my = mean(y, n);
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (x[i] - mx) * (y[i] - my);
    return s / n;
}

// Normalised to -1 to 1. Both channels must vary, or the quotient becomes 0 / 0.
double correlation(const Signal<float>& s, int a, int b)
{
    const int n = s.getNumSamples();
    const float* x = s.getReadPointer(a);
    const float* y = s.getReadPointer(b);
    return covariance(x, y, n) / std::sqrt(covariance(x, x, n) * covariance(y, y, n));
}
} // namespace

TEST(NoiseGenerator, GaussianStatisticsAndCorrelation)
{
    constexpr int n = 200000;
    for (float rho : {0.0f, 0.36f, 0.81f})
    {
        SCOPED_TRACE(rho);
        NoiseGenerator noise;
        noise.initializeGaussian(3, 0.5f, rho, 1234u);
        const Signal<float> s = noise.generate(n);
        ASSERT_EQ(s.getNumChannels(), 3);
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_NEAR(mean(s.getReadPointer(c), n), 0.0, 0.01);
            EXPECT_NEAR(std::sqrt(covariance(s.getReadPointer(c), s.getReadPointer(c), n)), 0.5, 0.01);
        }
        // The parameter is the correlation between channels 1 and 2, while channel 0 is tied to
        // both by its root. For 0.36 that means 0.6 with channel 0, and 0.6 * 0.6 = 0.36 between
        // the other two.
        EXPECT_NEAR(correlation(s, 0, 1), std::sqrt(rho), 0.01);
        EXPECT_NEAR(correlation(s, 0, 2), std::sqrt(rho), 0.01);
        EXPECT_NEAR(correlation(s, 1, 2), rho, 0.01);
    }
}

TEST(NoiseGenerator, FullCorrelationGivesIdenticalChannels)
{
    NoiseGenerator noise;
    noise.initializeGaussian(4, 1.0f, 1.0f, 7u);
    const Signal<float> s = noise.generate(256);
    for (int c = 1; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(s.getReadPointer(c)[i], s.getReadPointer(0)[i]);
}

TEST(NoiseGenerator, UniformStaysInRangeAndIsIndependent)
{
    NoiseGenerator noise;
    noise.initializeUniform(2, 0.25f, 123.0f, 99u);
    // Uniform noise has independent channels, so the 123 passed as correlation is not kept.
    EXPECT_EQ(noise.getCorrelation(), 0.0f);
    const Signal<float> s = noise.generate(100000);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < s.getNumSamples(); ++i)
        {
            ASSERT_GE(s.getReadPointer(c)[i], -0.25f);
            ASSERT_LE(s.getReadPointer(c)[i], 0.25f);
        }
        // Variance of a uniform distribution over [-a, a] is a^2 / 3.
        EXPECT_NEAR(covariance(s.getReadPointer(c), s.getReadPointer(c), s.getNumSamples()), 0.0625 / 3.0, 5e-4);
    }
    EXPECT_NEAR(correlation(s, 0, 1), 0.0, 0.015);
}

TEST(NoiseGenerator, SameSeedSameSequenceBlockForBlock)
{
    NoiseGenerator a, b;
    a.initializeGaussian(2, 1.0f, 0.5f, 42u);
    b.initializeGaussian(2, 1.0f, 0.5f, 42u);
    for (int block = 0; block < 3; ++block)
    {
        const Signal<float> x = a.generate(100 + block);
        const Signal<float> y = b.generate(100 + block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < x.getNumSamples(); ++i)
                ASSERT_EQ(x.getReadPointer(c)[i], y.getReadPointer(c)[i]);
    }

    // Re-initialising restarts the sequence; channel 1 continues after channel 0's values.
    NoiseGenerator one, two;
    one.initializeGaussian(1, 1.0f, 0.0f, 5u);
    two.initializeGaussian(2, 1.0f, 0.0f, 5u);
    const Signal<float> single = one.generate(20);
    // Values are drawn channel by channel within a block, so with several channels the block
    // length decides who gets what: blocks of 10 give channel 1 the stream's values 10 to 19.
    const Signal<float> pair = two.generate(10);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(pair.getReadPointer(0)[i], single.getReadPointer(0)[i]);
        EXPECT_EQ(pair.getReadPointer(1)[i], single.getReadPointer(0)[10 + i]);
    }
    one.initializeGaussian(1, 1.0f, 0.0f, 5u);
    EXPECT_EQ(one.generate(1).getReadPointer(0)[0], single.getReadPointer(0)[0]);
}

TEST(NoiseGenerator, NoChannels)
{
    NoiseGenerator noise;
    // Before any initialisation there are no channels, and generate returns a signal without them
    // instead of failing.
    EXPECT_EQ(noise.generate(10).getNumChannels(), 0);
    noise.initializeUniform(0, 1.0f, 0.0f, 1u);
    EXPECT_EQ(noise.generate(10).getNumChannels(), 0);
}
