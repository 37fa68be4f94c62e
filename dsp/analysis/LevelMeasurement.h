#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{

class SampleRateConversion;

/** Where a level sits on a meter's scale: decibels from top down to bottom, the part below mid
    compressed by lowLevelFactor. An empty scale (no room between its ends) has every value at
    one end rather than dividing by zero. */
struct LevelScale
{
    float top = 0.0f;
    float bottom = -100.0f;
    float mid = -100.0f;
    float lowLevelFactor = 0.25f;

    /** A linear level as a scale value: a level of 1.0 sits at top; 0 or less gives bottom. */
    float fromLinear(float level) const;
    /** A threshold or marker in decibels as a scale value. */
    float fromDecibels(float decibels) const;
    /** 0 at the bottom, 1 at the top. */
    float position(float scaleValue) const;
};

/** The measurement behind a level meter: per channel the peak (of the samples, or of the signal
    oversampled for true peak), the RMS scaled so that a sine reads its peak, both falling at a
    drop rate, a sliding peak hold and the maximum peak. In gain-change mode the blocks carry gain
    factors and the smallest value counts as the peak. Used on one thread at a time; the lock only
    keeps a change of the oversampling factor from meeting a measurement. No GUI needed. */
class LevelMeasurement
{
public:
    LevelMeasurement();
    ~LevelMeasurement();

    /** The analysed format and the length of one analysis block (the history's unit); resets. */
    void setFormat(const velmor::audio::AudioFormat& format, int blockSize);
    /** 1 measures sample peaks, more measures true peaks on the oversampled signal; empties the
        peak history. */
    void setOversamplingFactor(int factor);
    int getOversamplingFactor() const { return m_oversamplingFactor; }
    /** Clears levels, holds, history and the maximum peak. */
    void reset();
    /** Measures one block; false when there is nothing to measure with or every hold has fallen
        to silence (never in gain-change mode). */
    bool measure(const velmor::audio::Signal32& block);
    /** The block peaks of the hold window, oldest first, padded at the old end with silence (1.0
        in gain-change mode); empty without a block size. */
    velmor::audio::Signal32 getPeakHistory();
    void clearMaxPeak() { m_maxPeak = 0.0f; }

    const std::vector<float>& getRmsLevels() const { return m_rmsLevels; }
    const std::vector<float>& getPeakLevels() const { return m_peakLevels; }
    const std::vector<float>& getHoldLevels() const { return m_holdLevels; }
    float getMaxPeak() const { return m_maxPeak; }
    int getNumChannels() const { return m_channels; }
    size_t getHistoryLength() const { return m_history.size(); }

    bool m_gainChange = false;
    /** dB per second. */
    float m_dropRate = 48.0f;
    /** Seconds. */
    float m_peakHoldTime = 3.0f;

private:
    void configureConverter(bool setParameters);
    void clear();
    void measureSignal(const velmor::audio::Signal32& signal, int sourceFrames);

    std::mutex m_levelMutex;
    std::unique_ptr<velmor::audio::SampleRateConversion> m_converter;
    velmor::audio::AudioFormat m_format;
    int m_channels = 0;
    double m_sampleRate = 0.0;
    int m_blockSize = 0;
    int m_oversamplingFactor = 4;
    std::vector<float> m_rmsLevels, m_peakLevels, m_holdLevels, m_blockPeaks;
    std::deque<std::vector<float>> m_history;
    float m_maxPeak = 0.0f;
};

} // namespace velmor::audio
