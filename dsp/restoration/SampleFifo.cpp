/*
 * Queues multichannel samples in a ring described by the read position and the count; the write
 * position follows from these two. Adding copies a block in at most two pieces around the ring's
 * end and grows the ring when it is full, while reading always starts at the oldest sample. Taking
 * samples is a peek followed by a skip, which moves the read position without touching the data.
 */
#include "dsp/restoration/SampleFifo.h"

#include <algorithm>
#include <cstring>

namespace velmor::audio
{
void SampleFifo::reserve(int channels, int samples, bool written)
{
    m_channels = std::max(channels, 0);
    m_read = 0;
    m_count = 0;
    m_capacity = std::max(samples, 1);
    // Nothing is read before it is written: unless asked, a ring that never fills takes no pages
    // beyond what it held.
    m_ring =
        written ? Signal32(std::max(m_channels, 1), m_capacity, 0.0f) : Signal32(std::max(m_channels, 1), m_capacity);
}

void SampleFifo::clear() noexcept
{
    m_read = 0;
    m_count = 0;
}

void SampleFifo::grow(int samples)
{
    int capacity = std::max(m_capacity, 1);
    while (capacity < samples)
        capacity *= 2;
    Signal32 ring(std::max(m_channels, 1), capacity);
    // The copy puts the oldest sample at index 0, which is why m_read becomes 0. It has to run
    // before the members change, since peekChannel reads the old ring through them.
    for (int c = 0; c < m_channels; ++c)
        peekChannel(c, ring.getWritePointer(c), m_count);
    m_ring = std::move(ring);
    m_capacity = capacity;
    m_read = 0;
}

void SampleFifo::add(const Signal32& block)
{
    add(block, 0, block.getNumSamples());
}

void SampleFifo::add(const Signal32& block, int start, int n)
{
    start = std::clamp(start, 0, block.getNumSamples());
    n = std::clamp(n, 0, block.getNumSamples() - start);
    if (n == 0)
        return;
    if (block.getNumChannels() != m_channels)
        reserve(block.getNumChannels(), std::max(m_capacity, n));
    if (m_count + n > m_capacity)
        grow(m_count + n);
    // With capacity 8, read position 3 and 3 samples queued, 4 new ones start at 6: two go to the
    // end and two to the start.
    const int write = (m_read + m_count) % m_capacity;
    const int first = std::min(n, m_capacity - write);
    for (int c = 0; c < m_channels; ++c)
    {
        const float* x = block.getReadPointer(c) + start;
        float* ring = m_ring.getWritePointer(c);
        std::memcpy(ring + write, x, sizeof(float) * static_cast<size_t>(first));
        std::memcpy(ring, x + first, sizeof(float) * static_cast<size_t>(n - first));
    }
    m_count += n;
}

int SampleFifo::peekChannel(int channel, float* out, int n) const
{
    n = std::clamp(n, 0, m_count);
    if (channel < 0 || channel >= m_channels || n == 0)
        return 0;
    const float* ring = m_ring.getReadPointer(channel);
    const int first = std::min(n, m_capacity - m_read);
    std::memcpy(out, ring + m_read, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(out + first, ring, sizeof(float) * static_cast<size_t>(n - first));
    return n;
}

int SampleFifo::oldest(int channel, int n, const float*& first, int& firstCount, const float*& second) const noexcept
{
    first = second = nullptr;
    firstCount = 0;
    n = std::clamp(n, 0, m_count);
    if (channel < 0 || channel >= m_channels || n == 0)
        return 0;
    const float* ring = m_ring.getReadPointer(channel);
    first = ring + m_read;
    firstCount = std::min(n, m_capacity - m_read);
    // The second part begins at the ring's start even when it is empty, so only n - firstCount
    // samples may be read from it. Both pointers lead into the ring and do not outlast a reserve
    // or growth.
    second = ring;
    return n;
}

void SampleFifo::peek(int n, Signal32& out) const
{
    n = std::clamp(n, 0, m_count);
    out.ensureDimensions(std::max(m_channels, 1), n);
    for (int c = 0; c < m_channels; ++c)
        peekChannel(c, out.getWritePointer(c), n);
}

void SampleFifo::get(int n, Signal32& out)
{
    peek(n, out);
    skip(n);
}

void SampleFifo::skip(int n) noexcept
{
    n = std::clamp(n, 0, m_count);
    m_count -= n;
    m_read = m_capacity > 0 ? (m_read + n) % m_capacity : 0;
    // An empty ring starts again at 0, so the next block that fits lies in one piece.
    if (m_count == 0)
        m_read = 0;
}
} // namespace velmor::audio
