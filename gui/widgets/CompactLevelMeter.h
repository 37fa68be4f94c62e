#pragma once

#include "dsp/analysis/LevelMeasurement.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace velmor::ui
{

/** The narrow bar meter of processor panels, fed by a processor's writer list: the processed
    level, or (gain-change mode) the gain factors a dynamics processor applies.

    write runs on the processing thread: it copies the block into a lock-free ring and never
    waits or allocates (a block that finds the meter being reformatted or the ring full is
    dropped). The panel's timer calls update on the message thread, which measures what arrived
    in 20 ms analysis blocks and repaints; the history of block peaks (minima in gain-change
    mode) spans the hold time. */
class CompactLevelMeter : public juce::Component, public velmor::audio::BaseAudioWriter
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001004
    };

    CompactLevelMeter();
    ~CompactLevelMeter() override;

    /** Message thread. Sizes the ring for the format (half a second) and resets. */
    void setFormat(const velmor::audio::AudioFormat& format);
    /** Gain-change mode: blocks carry gain factors and their minimum counts. Resets. */
    void setGainChange(bool gainChange);
    /** The scale from bottom (dB) up to 0 dB, linear throughout. */
    void setRange(float bottom);
    /** The length of the history in seconds; resets. */
    void setHistoryTime(float seconds);
    void setOversamplingFactor(int factor) { m_measurement.setOversamplingFactor(factor); }

    /** Processing thread. */
    int write(const velmor::audio::Signal32& block) override;
    /** Message thread: measures what arrived since the last call; repaints when it did. */
    void update();
    /** Clears the levels and the history. */
    void reset();

    /** Block peaks (or gain minima) of the history, oldest first, padded at the old end. */
    velmor::audio::Signal32 getPeakHistory() { return m_measurement.getPeakHistory(); }
    /** The history on the meter's scale: 0 at its bottom (and below), 1 at 0 dB. */
    velmor::audio::Signal32 getNormalisedHistory();
    const audio::LevelMeasurement& getMeasurement() const { return m_measurement; }
    bool isGainChange() const { return m_measurement.m_gainChange; }
    float getRange() const { return m_scale.bottom; }
    /** The bar's top edge (level) or bottom edge (gain) as a share of the height, 0 at the bottom. */
    float getBarPosition(int channel) const;

    void paint(juce::Graphics& g) override;

private:
    void measurePending();

    static constexpr double analysisSeconds = 0.02;
    std::mutex m_formatMutex;
    velmor::audio::AudioFormat m_format;
    int m_channels = 0;
    juce::AbstractFifo m_fifo{1};
    std::vector<std::vector<float>> m_ring;
    velmor::audio::Signal32 m_block;
    int m_blockFill = 0;
    std::atomic<int> m_dropped{0};
    audio::LevelMeasurement m_measurement;
    audio::LevelScale m_scale{0.0f, -60.0f, -60.0f, 1.0f};
};

} // namespace velmor::ui
