/*
 * Fills multichannel blocks with random values from one seeded engine. An initialize call chooses
 * the distribution, reseeds the engine and sets the channel count, which is 0 until then. After
 * that, generate draws one channel at a time through fill and blends channel 0 into correlated
 * Gaussian channels. The engine carries on between calls, so the block length also decides which
 * value lands in which channel.
 */
#include "dsp/blocks/NoiseGenerator.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
void NoiseGenerator::initializeGaussian(int channels, float sigma, float correlation, unsigned seed)
{
    m_channels = channels;
    m_distribution = gaussian;
    m_correlation = correlation;
    m_sigma = sigma;
    m_engine.seed(seed);
    // A fresh distribution also drops any spare value the old one may hold, so the sequence
    // depends on the seed alone.
    m_gaussian = std::normal_distribution<float>(0.0f, sigma);
}

void NoiseGenerator::initializeUniform(int channels, float amplitude, float, unsigned seed)
{
    m_channels = channels;
    m_distribution = uniform;
    m_correlation = 0.0f;
    m_low = -amplitude;
    m_high = amplitude;
    m_engine.seed(seed);
    m_uniform = std::uniform_real_distribution<float>(std::min(m_low, m_high), std::max(m_low, m_high));
}

void NoiseGenerator::fill(float* dst, int n)
{
    if (m_distribution == gaussian)
        for (int i = 0; i < n; ++i)
            dst[i] = m_gaussian(m_engine);
    else
        for (int i = 0; i < n; ++i)
            dst[i] = m_uniform(m_engine);
}

Signal<float> NoiseGenerator::generate(int n)
{
    Signal<float> result;
    generate(n, result);
    return result;
}

void NoiseGenerator::generate(int n, Signal<float>& result)
{
    result.ensureDimensions(std::max(m_channels, 0), std::max(n, 0));
    if (m_channels < 1 || n < 1)
        return;

    fill(result.getWritePointer(0), n);
    if (m_correlation == 1.0f)
    {
        for (int c = 1; c < m_channels; ++c)
            vo::copy(result.getReadPointer(0), result.getWritePointer(c), n);
        return;
    }

    // The squares of the two gains add up to 1, which keeps the variance: correlation 0.25 gives
    // 0.866 and 0.5. Correlation must lie within 0 to 1 for both roots to exist.
    const float own = std::sqrt(1.0f - m_correlation);
    const float shared = std::sqrt(m_correlation);
    for (int c = 1; c < m_channels; ++c)
    {
        float* row = result.getWritePointer(c);
        fill(row, n);
        if (m_correlation != 0.0f)
        {
            vo::constantMultiply(row, own, row, n);
            vo::constantMultiplyAndAdd(result.getReadPointer(0), shared, row, n);
        }
    }
}
} // namespace velmor::audio
