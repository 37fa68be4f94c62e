/*
 * Moves planar float frames from one producer thread to one consumer thread with atomic counters
 * and no lock. The producer copies samples in write and then publishes them by advancing
 * m_written; the consumer asks getReadableFrames, copies with peek and gives the room back with
 * skip, which advances m_read. Both counters are absolute frame numbers that grow until clear, and
 * their remainder by the capacity is the slot in a row. m_discardTo carries the producer's drop
 * request, which takes effect when the consumer next calls getReadableFrames.
 */
#include "engine/realtime/SampleRing.h"

#include <algorithm>
#include <cstring>

namespace velmor::audio
{
void SampleRing::allocate(int channels, int capacity)
{
    channels = std::max(0, channels);
    // At least one frame, since positions are taken modulo the capacity.
    capacity = std::max(1, capacity);
    const auto needed = static_cast<size_t>(channels) * static_cast<size_t>(capacity);
    if (m_storage.size() < needed)
        m_storage.assign(needed, 0.0f);
    m_channels = channels;
    m_capacity = capacity;
    clear();
}

void SampleRing::clear()
{
    m_written.store(0);
    m_read.store(0);
    m_discardTo.store(0);
}

int64_t SampleRing::getQueuedFrames() const noexcept
{
    const auto written = m_written.load(std::memory_order_relaxed);
    const auto start = std::max(m_read.load(std::memory_order_acquire), m_discardTo.load(std::memory_order_relaxed));
    return written - start;
}

int SampleRing::getFreeFrames() const noexcept
{
    // Counts from m_read, not m_discardTo: discarded frames keep their room until the consumer has
    // moved past them, as it may still be copying them.
    const auto used = m_written.load(std::memory_order_relaxed) - m_read.load(std::memory_order_acquire);
    return static_cast<int>(m_capacity - used);
}

bool SampleRing::write(const float* const* source, int sourceChannels, int n, int sourceOffset) noexcept
{
    if (n <= 0)
        return true;
    if (n > getFreeFrames())
        return false;
    const auto written = m_written.load(std::memory_order_relaxed);
    const int start = static_cast<int>(written % m_capacity);
    // The copy splits where the row ends: with capacity 8, written 14 and n 4, start is 6 and
    // first is 2, so two frames go to slots 6 and 7 and two to slots 0 and 1.
    const int first = std::min(n, m_capacity - start);
    for (int c = 0; c < m_channels; ++c)
    {
        float* row = m_storage.data() + static_cast<size_t>(c) * static_cast<size_t>(m_capacity);
        if (c < sourceChannels && source[c] != nullptr)
        {
            std::memcpy(row + start, source[c] + sourceOffset, sizeof(float) * static_cast<size_t>(first));
            std::memcpy(row, source[c] + sourceOffset + first, sizeof(float) * static_cast<size_t>(n - first));
        }
        else
        {
            std::fill(row + start, row + start + first, 0.0f);
            std::fill(row, row + (n - first), 0.0f);
        }
    }
    // Stored last and with release order, so a consumer that sees the new count also sees the
    // samples.
    m_written.store(written + n, std::memory_order_release);
    return true;
}

void SampleRing::discardQueued() noexcept
{
    m_discardTo.store(m_written.load(std::memory_order_relaxed), std::memory_order_release);
}

int64_t SampleRing::getReadableFrames() noexcept
{
    const auto discardTo = m_discardTo.load(std::memory_order_acquire);
    if (discardTo > m_read.load(std::memory_order_relaxed))
        m_read.store(discardTo, std::memory_order_release);
    return m_written.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed);
}

// Checks no bounds: offset + n must stay within what getReadableFrames returned.
void SampleRing::peek(float* const* destination, int destinationChannels, int n, int64_t offset,
                      int destinationOffset) const noexcept
{
    if (n <= 0)
        return;
    const int start = static_cast<int>((m_read.load(std::memory_order_relaxed) + offset) % m_capacity);
    const int first = std::min(n, m_capacity - start);
    const int channels = std::min(destinationChannels, m_channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* row = m_storage.data() + static_cast<size_t>(c) * static_cast<size_t>(m_capacity);
        float* out = destination[c] + destinationOffset;
        std::memcpy(out, row + start, sizeof(float) * static_cast<size_t>(first));
        std::memcpy(out + first, row, sizeof(float) * static_cast<size_t>(n - first));
    }
}

void SampleRing::skip(int n) noexcept
{
    m_read.store(m_read.load(std::memory_order_relaxed) + n, std::memory_order_release);
}
} // namespace velmor::audio
