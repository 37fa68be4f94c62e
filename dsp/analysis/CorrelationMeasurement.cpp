/*
 * Turns each sample pair into the angle between its mid and side magnitudes and averages these
 * angles over the block, so the result follows the ratio of the two and not the loudness. A tenth
 * of each block's value is blended into the smoothed one, while the unsmoothed value is returned.
 */
#include "dsp/analysis/CorrelationMeasurement.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
float CorrelationMeasurement::measure(const Signal32& block)
{
    const int n = block.getNumSamples();
    if (block.getNumChannels() <= 0 || n <= 0)
        return m_correlation;
    const float* left = block.getReadPointer(0);
    // A mono block is compared with itself, so its side is 0 and it reads +1.
    const float* right = block.getReadPointer(block.getNumChannels() > 1 ? 1 : 0);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double mid = std::abs(static_cast<double>(left[i]) + right[i]);
        const double side = std::abs(static_cast<double>(right[i]) - left[i]);
        // Silence counts as identical channels.
        sum += mid == 0.0 && side == 0.0 ? 1.5707963267948966 : std::atan2(mid, side);
    }
    // Angles run from 0 to pi/2: identical channels average pi/2 and give 1, opposite ones 0 and
    // -1, equal mid and side pi/4 and 0.
    const double blockCorrelation = -std::cos(2.0 * sum / n);
    m_correlation = static_cast<float>(0.9 * m_correlation + 0.1 * blockCorrelation);
    return static_cast<float>(blockCorrelation);
}

float CorrelationMeasurement::scopeScale(const Signal32& block)
{
    // This floor, about -192 dB, keeps the scale above zero for silence.
    float largest = 2.5118843e-10f;
    if (block.getNumChannels() > 0)
    {
        const float* left = block.getReadPointer(0);
        const float* right = block.getReadPointer(block.getNumChannels() > 1 ? 1 : 0);
        for (int i = 0; i < block.getNumSamples(); ++i)
            largest = std::max({largest, std::abs(left[i] + right[i]), std::abs(right[i] - left[i])});
    }
    return 2.0f * largest;
}
} // namespace velmor::audio
