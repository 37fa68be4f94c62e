/*
 * Carries sample blocks from a processing thread to the message thread and draws their levels as
 * one vertical bar per channel. write copies a block into m_ring at positions handed out by
 * m_fifo; update later drains the ring through measurePending, which collects samples in m_block
 * and passes it to m_measurement each time it is full. The painting and history code then read
 * their levels from m_measurement. setFormat has to come first, because until then there are no
 * channels and write returns 0. A single mutex keeps resizing and resetting of the ring apart from
 * copying and draining.
 */
#include "gui/widgets/CompactLevelMeter.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui
{

using velmor::audio::Signal32;

CompactLevelMeter::CompactLevelMeter()
{
    setOpaque(false);
    setInterceptsMouseClicks(false, false);
    m_measurement.m_peakHoldTime = 5.0f;
    m_measurement.setOversamplingFactor(1);
}

CompactLevelMeter::~CompactLevelMeter() = default;

void CompactLevelMeter::setFormat(const velmor::audio::AudioFormat& format)
{
    std::lock_guard<std::mutex> lock(m_formatMutex);
    m_format = format;
    m_channels = std::max(0, format.getNumChannels());
    const double rate = format.getSampleRate() > 0.0 ? format.getSampleRate() : 48000.0;
    // Half a second of samples per channel: 48000 Hz gives a ring of 24000 and, below, an analysis
    // block of 960. The fifo keeps one slot free to tell full from empty, so 23999 samples fit.
    const int capacity = std::max(2, static_cast<int>(rate / 2.0));
    m_fifo.setTotalSize(capacity);
    m_fifo.reset();
    m_ring.assign(static_cast<size_t>(m_channels), std::vector<float>(static_cast<size_t>(capacity), 0.0f));
    const int blockSize = std::max(1, static_cast<int>(std::lround(rate * analysisSeconds)));
    m_block = m_channels > 0 ? Signal32(m_channels, blockSize, 0.0f) : Signal32();
    // A partly filled block belongs to the old format and must not be completed with samples of
    // the new one.
    m_blockFill = 0;
    m_measurement.setFormat(format, m_channels > 0 ? blockSize : 0);
    m_measurement.reset();
    repaint();
}

void CompactLevelMeter::setGainChange(bool gainChange)
{
    {
        // The inner scope releases the mutex before reset locks it again; std::mutex is not
        // recursive, so holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(m_formatMutex);
        m_measurement.m_gainChange = gainChange;
    }
    reset();
}

void CompactLevelMeter::setRange(float bottom)
{
    // A bottom above 0 dB becomes 0, and NaN or an infinity falls back to -60.
    const float b = std::isfinite(bottom) ? std::min(bottom, 0.0f) : -60.0f;
    m_scale = {0.0f, b, b, 1.0f};
    repaint();
}

void CompactLevelMeter::setHistoryTime(float seconds)
{
    m_measurement.m_peakHoldTime = std::isfinite(seconds) && seconds > 0.0f ? seconds : 5.0f;
    reset();
}

int CompactLevelMeter::write(const Signal32& block)
{
    // Trying the lock keeps the processing thread from waiting; a block skipped here is not
    // counted in m_dropped.
    std::unique_lock<std::mutex> lock(m_formatMutex, std::try_to_lock);
    if (!lock.owns_lock() || m_channels <= 0 || block.isEmpty())
        return 0;
    const int n = block.getNumSamples();
    if (m_fifo.getFreeSpace() < n)
    {
        m_dropped.fetch_add(1);
        return 0;
    }
    // The scope advances the write position when it is destroyed, so it has to outlive the copy
    // below. Near the ring's end it splits in two: 256 samples starting at index 23900 of 24000 go
    // 100 to the end and 156 to the start.
    const auto scope = m_fifo.write(n);
    const int channels = std::min(m_channels, block.getNumChannels());
    // A gain of 1 means no reduction. Filling with 0 in gain-change mode would read as total
    // reduction, since the minimum counts there.
    const float rest = m_measurement.m_gainChange ? 1.0f : 0.0f;
    for (int c = 0; c < m_channels; ++c)
    {
        float* ring = m_ring[static_cast<size_t>(c)].data();
        // A block with fewer channels leaves the rest at rest.
        const float* x = c < channels ? block.getReadPointer(c) : nullptr;
        for (int i = 0; i < scope.blockSize1; ++i)
            ring[scope.startIndex1 + i] = x ? x[i] : rest;
        for (int i = 0; i < scope.blockSize2; ++i)
            ring[scope.startIndex2 + i] = x ? x[scope.blockSize1 + i] : rest;
    }
    return n;
}

void CompactLevelMeter::measurePending()
{
    std::lock_guard<std::mutex> lock(m_formatMutex);
    if (m_channels <= 0 || m_block.isEmpty())
        return;
    const int blockSize = m_block.getNumSamples();
    int ready = m_fifo.getNumReady();
    while (ready > 0)
    {
        // Takes no more than the block still lacks. With 960-sample blocks, an empty block and
        // 2000 samples ready, the passes take 960, 960 and 80; the last 80 wait in m_block for a
        // later call.
        const int take = std::min(ready, blockSize - m_blockFill);
        const auto scope = m_fifo.read(take);
        for (int c = 0; c < m_channels; ++c)
        {
            const float* ring = m_ring[static_cast<size_t>(c)].data();
            float* out = m_block.getWritePointer(c) + m_blockFill;
            std::copy(ring + scope.startIndex1, ring + scope.startIndex1 + scope.blockSize1, out);
            std::copy(ring + scope.startIndex2, ring + scope.startIndex2 + scope.blockSize2, out + scope.blockSize1);
        }
        m_blockFill += take;
        ready -= take;
        if (m_blockFill == blockSize)
        {
            m_measurement.measure(m_block);
            m_blockFill = 0;
        }
    }
}

void CompactLevelMeter::update()
{
    if (m_fifo.getNumReady() == 0)
        return;
    measurePending();
    repaint();
}

void CompactLevelMeter::reset()
{
    std::lock_guard<std::mutex> lock(m_formatMutex);
    m_fifo.reset();
    m_blockFill = 0;
    m_measurement.reset();
    repaint();
}

float CompactLevelMeter::getBarPosition(int channel) const
{
    const auto& peaks = m_measurement.getPeakLevels();
    const float rest = m_measurement.m_gainChange ? 1.0f : 0.0f;
    // A channel without a measurement shows the rest level instead of reading past the vector.
    const float level =
        channel >= 0 && channel < static_cast<int>(peaks.size()) ? peaks[static_cast<size_t>(channel)] : rest;
    return juce::jlimit(0.0f, 1.0f, m_scale.position(m_scale.fromLinear(level)));
}

void CompactLevelMeter::paint(juce::Graphics& g)
{
    g.fillAll(findColour(backgroundColourId, true));
    // At least one, so the width below never divides by zero.
    const int channels = std::max(1, m_measurement.getNumChannels());
    const auto area = getLocalBounds().toFloat().reduced(1.0f);
    const float width = area.getWidth() / static_cast<float>(channels);
    const bool gain = m_measurement.m_gainChange;
    g.setColour(gain ? juce::Colour(0xffe03c31) : juce::Colour(0xff4cae4c));
    for (int c = 0; c < m_measurement.getNumChannels(); ++c)
    {
        // In gain-change mode a position of 0.9 fills the top tenth, and a gain of 1 leaves the
        // bar empty.
        const float edge = area.getBottom() - getBarPosition(c) * area.getHeight();
        const float x = area.getX() + static_cast<float>(c) * width;
        // Levels rise from the bottom; a gain reduction hangs from the top.
        if (gain)
            g.fillRect(x, area.getY(), std::max(1.0f, width - 1.0f), edge - area.getY());
        else
            g.fillRect(x, edge, std::max(1.0f, width - 1.0f), area.getBottom() - edge);
    }
}

Signal32 CompactLevelMeter::getNormalisedHistory()
{
    auto history = m_measurement.getPeakHistory();
    // setRange accepts 0, which would make the division below one by zero, so -60 stands in.
    const float range = m_scale.bottom < 0.0f ? m_scale.bottom : -60.0f;
    for (int c = 0; c < history.getNumChannels(); ++c)
    {
        float* x = history.getWritePointer(c);
        for (int i = 0; i < history.getNumSamples(); ++i)
        {
            // Zero has no logarithm and goes to the bottom. With a range of -60, a peak of 0.1 is
            // -20 dB and becomes 40 / 60, about 0.67.
            const float db = x[i] > 0.0f ? 20.0f * std::log10(x[i]) : range;
            x[i] = juce::jlimit(0.0f, 1.0f, (db - range) / -range);
        }
    }
    return history;
}

} // namespace velmor::ui
