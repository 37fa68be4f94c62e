#pragma once

#include "dsp/signal/Signal.h"

#include <random>

namespace velmor::audio
{
/** Multichannel white noise, Gaussian or uniform, fully determined by its seed.

    Channel 0 takes the first n values of one sequence, channel 1 the next n and so on; the next
    call continues the sequence. Gaussian channels other than 0 can be correlated with channel 0:
    each keeps the variance sigma squared and has the correlation coefficient sqrt(correlation)
    with channel 0. */
class NoiseGenerator
{
public:
    enum Distribution
    {
        uniform = 0,
        gaussian = 1
    };

    virtual ~NoiseGenerator() = default;

    /** Mean 0, standard deviation sigma; restarts the sequence from the seed. */
    void initializeGaussian(int channels, float sigma, float correlation, unsigned seed);
    /** Uniform over [-amplitude, amplitude], channels independent; the second float is unused. */
    void initializeUniform(int channels, float amplitude, float unused, unsigned seed);

    /** channels x n; a generator without channels gives a signal without channels. */
    Signal<float> generate(int n);
    /** The same into a signal whose storage is reused when large enough and not shared. */
    void generate(int n, Signal<float>& into);

    int getNumChannels() const noexcept { return m_channels; }
    int getDistribution() const noexcept { return m_distribution; }
    float getCorrelation() const noexcept { return m_correlation; }

private:
    void fill(float* dst, int n);

    int m_channels = 0;
    int m_distribution = uniform;
    float m_correlation = 0.0f;
    float m_sigma = 1.0f;
    float m_low = 0.0f;
    float m_high = 1.0f;
    std::mt19937 m_engine;
    std::normal_distribution<float> m_gaussian;
    std::uniform_real_distribution<float> m_uniform;
};
} // namespace velmor::audio
