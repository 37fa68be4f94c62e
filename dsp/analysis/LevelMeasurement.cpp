/*
 * Follows the level of a signal block by block and maps levels to meter positions. A block goes
 * from measure, through the converter when the factor is above 1, to measureSignal, which finds
 * the block's peaks and RMS, moves the shown levels and derives the holds from a history of block
 * peaks. setFormat has to come first, since without channels and a sample rate nothing is
 * measured. The public methods defined here take one non-recursive mutex, so the private helpers
 * expect it to be held and must not lock it again.
 */
#include "dsp/analysis/LevelMeasurement.h"

#include "dsp/blocks/SampleRateConversion.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{

float LevelScale::fromLinear(float level) const
{
    // Written as a negated comparison so that NaN also gives bottom.
    if (!(level > 0.0f))
        return bottom;
    // The limit is applied before top is added: with top 10 and bottom -50 the logarithm stops at
    // -60, which lands on -50.
    return std::max(20.0f * std::log10(level), bottom - top) + top;
}

float LevelScale::fromDecibels(float decibels) const
{
    return std::max(decibels, bottom);
}

float LevelScale::position(float x) const
{
    // With top 0, bottom -100, mid -40 and factor 0.25, low is 15 and length 55, so mid sits at
    // 15/55 = 0.27 in both branches below. Values outside the scale are not clamped and give
    // results below 0 or above 1.
    const float low = (mid - bottom) * lowLevelFactor;
    const float length = low + top - mid;
    // An editor may give a meter no range at all (a gain range of 0 dB).
    if (!(length > 0.0f))
        return x >= top ? 1.0f : 0.0f;
    if (x <= mid)
        return (x - bottom) * lowLevelFactor / length;
    return ((x - mid) + low) / length;
}

LevelMeasurement::LevelMeasurement() : m_converter(std::make_unique<velmor::audio::SampleRateConversion>()) {}

LevelMeasurement::~LevelMeasurement() = default;

void LevelMeasurement::configureConverter(bool setParameters)
{
    if (m_oversamplingFactor <= 1 || m_channels <= 0 || !(m_sampleRate > 0.0))
        return;
    auto output = m_format;
    output.setSampleRate(m_sampleRate * m_oversamplingFactor);

    m_converter->setFormat(m_format, output);
    m_converter->updateSincTables();
    m_converter->reset();
    if (!setParameters)
        return;
    using C = velmor::audio::SampleRateConversion;
    m_converter->setParameterValue(C::linearInterpolationIndex, 0.0f, nullptr, true);
    m_converter->setParameterValue(C::upSamplingFactorIndex, static_cast<float>(m_oversamplingFactor), nullptr, true);
    m_converter->setParameterValue(C::cutOffScalingIndex, 100.0f, nullptr, true);
}

void LevelMeasurement::setFormat(const velmor::audio::AudioFormat& format, int blockSize)
{
    std::lock_guard<std::mutex> lock(m_levelMutex);
    m_format = format;
    m_channels = format.getNumChannels();
    m_sampleRate = format.getSampleRate();
    m_blockSize = std::max(0, blockSize);
    // Both calls read the fields stored above, so those must be set first.
    configureConverter(true);
    clear();
}

void LevelMeasurement::setOversamplingFactor(int factor)
{
    std::lock_guard<std::mutex> lock(m_levelMutex);
    m_oversamplingFactor = std::max(1, factor);
    // The shown levels and the maximum peak survive this; the holds follow the emptied history
    // from the next block on.
    m_history.clear();
    configureConverter(false);
}

void LevelMeasurement::reset()
{
    std::lock_guard<std::mutex> lock(m_levelMutex);
    clear();
}

void LevelMeasurement::clear()
{
    // A gain factor of 1 means no change. Starting at 0 would show full reduction, because the
    // smallest value counts in that mode.
    const float rest = m_gainChange ? 1.0f : 0.0f;
    const auto channels = static_cast<size_t>(std::max(0, m_channels));
    m_rmsLevels.assign(channels, rest);
    m_peakLevels.assign(channels, rest);
    m_holdLevels.assign(channels, rest);
    m_history.clear();
    // The same conditions as in configureConverter, so the converter is reset only when it is in
    // use.
    if (m_oversamplingFactor > 1 && m_channels > 0 && m_sampleRate > 0.0)
        m_converter->reset();
    m_maxPeak = 0.0f;
}

bool LevelMeasurement::measure(const Signal32& block)
{
    std::lock_guard<std::mutex> lock(m_levelMutex);
    if (m_channels <= 0 || !(m_sampleRate > 0.0))
        return false;
    if (m_oversamplingFactor < 2)
        measureSignal(block, block.getNumSamples());
    else
        measureSignal(m_converter->process(block, false), block.getNumSamples());
    if (m_gainChange)
        return true;
    const auto loudest = std::max_element(m_holdLevels.begin(), m_holdLevels.end());
    // The holds decide, not the current peaks, so the result stays true until the last block above
    // -200 dB has left the hold window.
    return loudest != m_holdLevels.end() && *loudest > 1e-10f;
}

void LevelMeasurement::measureSignal(const Signal32& signal, int sourceFrames)
{
    const int n = signal.isEmpty() ? 0 : signal.getNumSamples();
    // A block without samples says nothing about the level: measuring it would divide by zero.
    if (n <= 0 || sourceFrames <= 0)
        return;
    const auto channels = static_cast<size_t>(m_channels);
    // Channels that the signal lacks keep this rest value.
    m_blockPeaks.assign(channels, m_gainChange ? 1.0f : 0.0f);
    std::vector<float> rms(channels, 0.0f);
    for (size_t c = 0; c < channels && static_cast<int>(c) < signal.getNumChannels(); ++c)
    {
        const float* x = signal.getReadPointer(static_cast<int>(c));
        double sum = 0.0;
        // The minimum has to start from a real sample; from 0 it could never rise.
        float peak = m_gainChange ? std::abs(x[0]) : 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float a = std::abs(x[i]);
            sum += static_cast<double>(x[i]) * x[i];
            peak = m_gainChange ? std::min(peak, a) : std::max(peak, a);
        }
        // A sine of amplitude 1 has an RMS of 0.7071 and reads 1.0 after this factor.
        rms[c] = static_cast<float>(std::sqrt(sum / n)) * 1.4142135f;
        m_blockPeaks[c] = peak;
    }
    for (float peak : m_blockPeaks)
        m_maxPeak = std::max(m_maxPeak, peak);

    // Despite its name this is the fall in dB for the block: 4800 samples at factor 4 and 48000 Hz
    // last 0.025 s, which at 48 dB per second is 1.2 dB and makes l about 0.87.
    const float seconds = static_cast<float>(n) * m_dropRate / static_cast<float>(m_oversamplingFactor * m_sampleRate);
    const float l = std::pow(10.0f, -seconds / 20.0f);
    const auto follow = [this, l](float& shown, float value)
    {
        // A new extreme is shown at once; otherwise the level moves towards the value, at the full
        // drop rate when that value is 0.
        const bool jump = m_gainChange ? value < shown : value > shown;
        shown = jump ? value : (1.0f - l) * value + l * shown;
    };
    for (size_t c = 0; c < channels; ++c)
    {
        follow(m_peakLevels[c], m_blockPeaks[c]);
        follow(m_rmsLevels[c], rms[c]);
    }

    m_history.push_back(m_blockPeaks);
    // Without a block size (a rate too low for one) each block counts as itself.
    const double unit = m_blockSize > 0 ? m_blockSize : sourceFrames;
    // With 480 samples per block at 48000 Hz an entry stands for 0.01 s, so a hold time of 3 s
    // keeps 300 entries.
    while (!m_history.empty() && static_cast<double>(m_history.size()) * unit / m_sampleRate > m_peakHoldTime)
        m_history.pop_front();

    // Starting from the current peaks matters when one block is longer than the hold time, because
    // the loop above then removes even the newest entry.
    m_holdLevels = m_blockPeaks;
    for (const auto& entry : m_history)
        for (size_t c = 0; c < channels; ++c)
            m_holdLevels[c] = m_gainChange ? std::min(m_holdLevels[c], entry[c]) : std::max(m_holdLevels[c], entry[c]);
}

Signal32 LevelMeasurement::getPeakHistory()
{
    std::lock_guard<std::mutex> lock(m_levelMutex);
    if (m_blockSize <= 0 || m_channels <= 0 || !(m_sampleRate > 0.0))
        return Signal32();
    const auto n = static_cast<size_t>(std::max(0.0, m_peakHoldTime * m_sampleRate / m_blockSize));
    // The padding goes into m_history itself, so getHistoryLength grows too. It also guarantees at
    // least n entries, which keeps the subtraction below from wrapping.
    while (m_history.size() < n)
        m_history.push_front(std::vector<float>(static_cast<size_t>(m_channels), m_gainChange ? 1.0f : 0.0f));
    Signal32 result(m_channels, static_cast<int>(n));
    // A shortened hold time leaves older entries until the next block: the newest n count.
    const size_t first = m_history.size() - n;
    for (size_t k = 0; k < n; ++k)
        for (int c = 0; c < m_channels; ++c)
            result.getWritePointer(c)[k] = m_history[first + k][static_cast<size_t>(c)];
    return result;
}

} // namespace velmor::audio
