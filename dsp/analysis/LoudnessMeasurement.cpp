/*
 * Passes blocks to ItuLoudness and derives the meter's readings from the lists of momentary and
 * short-term values it keeps. Without an accepted format, measure and reset do nothing. The
 * integrated loudness and the range are worked out anew from the whole list at each call, so their
 * cost grows with the length of the measurement.
 */
#include "dsp/analysis/LoudnessMeasurement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
} // namespace

void LoudnessMeasurement::setFormat(const AudioFormat& format)
{
    // Cleared first, so that both the early return and a rejected format leave the measurement
    // switched off.
    m_hasFormat = false;
    if (format.getNumChannels() <= 0)
        return;
    try
    {
        m_loudness.setFormat(format);
        m_hasFormat = true;
    }
    catch (const std::invalid_argument&)
    {
    }
}

void LoudnessMeasurement::reset()
{
    if (m_hasFormat)
        m_loudness.reset();
}

void LoudnessMeasurement::measure(const Signal32& block)
{
    if (m_hasFormat && block.getNumChannels() > 0)
        m_loudness.measure(block);
}

float LoudnessMeasurement::getMomentary() const
{
    const auto& v = m_loudness.getMomentaryValues();
    return v.empty() ? minusInfinity : v.back();
}

float LoudnessMeasurement::getShortTerm() const
{
    const auto& v = m_loudness.getShortTermValues();
    return v.empty() ? minusInfinity : v.back();
}

std::size_t LoudnessMeasurement::partialValues(int windowLength) const
{
    const int step = m_loudness.getStep();
    // Rounds up: a window of 10 with a step of 4 gives 3. A step of 0 gives 0 instead of a
    // division by zero.
    return step > 0 ? static_cast<std::size_t>((windowLength + step - 1) / step) : 0;
}

float LoudnessMeasurement::getIntegrated() const
{
    return integrate(m_loudness.getMomentaryValues(), partialValues(m_loudness.getMomentaryBlock()));
}

float LoudnessMeasurement::getLoudnessRange() const
{
    return loudnessRange(m_loudness.getShortTermValues(), partialValues(m_loudness.getShortTermBlock()));
}

float LoudnessMeasurement::integrate(const std::vector<float>& levels, std::size_t first)
{
    return static_cast<float>(ItuLoudness::integrate(levels, first, absoluteGate, -10.0));
}

float LoudnessMeasurement::loudnessRange(const std::vector<float>& levels, std::size_t first)
{
    // Both limits are the absolute gate here, so the relative gate can then be set from this mean.
    const double ungated = ItuLoudness::gatedMean(levels, first, absoluteGate, absoluteGate);
    if (!std::isfinite(ungated))
        return 0.0f;
    const double gate = ungated - 20.0;
    std::vector<float> passed;
    for (std::size_t i = first; i < levels.size(); ++i)
        if (levels[i] > absoluteGate && levels[i] > gate)
            passed.push_back(levels[i]);
    const std::size_t n = passed.size();
    if (n < 2)
        return 0.0f;
    std::sort(passed.begin(), passed.end());
    // The positions are cut to whole indices without interpolation: 21 values give indices 19 and
    // 2.
    const auto high = static_cast<std::size_t>(static_cast<float>(n - 1) * 95.0f / 100.0f);
    const auto low = static_cast<std::size_t>(static_cast<float>(n - 1) * 10.0f / 100.0f);
    return passed[high] - passed[low];
}

std::vector<float> LoudnessMeasurement::curve(const std::vector<float>& levels, int points, double minimum,
                                              double maximum)
{
    std::vector<float> result(static_cast<std::size_t>(std::max(points, 0)), 0.0f);
    const std::size_t shown = std::min(result.size(), levels.size());
    const double span = maximum - minimum;
    for (std::size_t i = 0; i < shown; ++i)
    {
        // Reads the newest values: with 7 levels and 5 points it starts at index 2. With 3 levels
        // and 5 points, results 0 and 1 keep their initial 0.
        const double level = levels[levels.size() - shown + i];
        // Infinite levels, NaN and an empty span all land on 0, since clamping alone would let NaN
        // through.
        const double position = span > 0.0 && std::isfinite(level) ? (level - minimum) / span : 0.0;
        result[result.size() - shown + i] = static_cast<float>(std::clamp(position, 0.0, 1.0));
    }
    return result;
}
} // namespace velmor::audio
