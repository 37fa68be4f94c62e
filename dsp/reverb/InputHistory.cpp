/*
 * Keeps a filter's latest input samples in a ring indexed by absolute position, so that a reader
 * on another thread can fetch a stretch by number. write and clear try the lock: with it they call
 * flushLocked to catch up on pending work, without it they leave staged samples or a restart mark
 * for a later call. storeLocked moves the held range from m_first to m_end forward, and read and
 * getHeldRange look at that range under the same lock.
 */
#include "dsp/reverb/InputHistory.h"

#include <algorithm>

namespace velmor::audio
{
void InputHistory::setFormat(int channels, int capacity, int stagingCapacity)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_channels = std::max(channels, 0);
    m_ring = Signal32(m_channels, std::max(capacity, 1), 0.0f);
    m_staged = Signal32(m_channels, std::max(stagingCapacity, 0), 0.0f);
    m_numStaged = 0;
    m_restartPending = false;
    // Skipping one position keeps filters primed under the old format from ever matching.
    ++m_writePosition;
    m_first = m_end = m_writePosition;
}

void InputHistory::write(const Signal32& block)
{
    const int n = block.getNumSamples();
    if (n == 0)
        return;
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (lock.owns_lock())
    {
        // Staged samples are older than this block, so they go in first; in the other order
        // storeLocked would see jumps in position and the range would break.
        flushLocked();
        storeLocked(block, 0, n, m_writePosition);
    }
    else if (m_numStaged + n <= m_staged.getNumSamples())
    {
        if (m_numStaged == 0)
            m_stagedFrom = m_writePosition;
        for (int c = 0; c < m_channels; ++c)
        {
            float* dst = m_staged.getWritePointer(c) + m_numStaged;
            if (c < block.getNumChannels())
                std::copy(block.getReadPointer(c), block.getReadPointer(c) + n, dst);
            else
                std::fill(dst, dst + n, 0.0f);
        }
        m_numStaged += n;
    }
    else
    {
        // The reader held the lock for longer than the staging lasts: start again after this block.
        m_numStaged = 0;
        m_restartPending = true;
        // The block is dropped but still counted: with m_writePosition 1000 and n 256, positions
        // 1000 to 1255 are lost, 1256 is skipped and writing resumes at 1257.
        m_restartAt = m_writePosition + n + 1;
        m_writePosition += n + 1;
        return;
    }
    m_writePosition += n;
}

void InputHistory::clear()
{
    m_numStaged = 0;
    m_restartPending = true;
    m_restartAt = ++m_writePosition;
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (lock.owns_lock())
        flushLocked();
}

void InputHistory::flushLocked()
{
    // The restart comes before the staged samples, which were written after it and begin at
    // m_restartAt.
    if (m_restartPending)
    {
        m_first = m_end = m_restartAt;
        m_restartPending = false;
    }
    if (m_numStaged > 0)
    {
        storeLocked(m_staged, 0, m_numStaged, m_stagedFrom);
        m_numStaged = 0;
    }
}

void InputHistory::storeLocked(const Signal32& block, int offset, int count, std::int64_t position)
{
    const int capacity = m_ring.getNumSamples();
    // A position other than m_end means a gap, so what was held before it is given up and the
    // range stays contiguous.
    if (position != m_end)
        m_first = position;
    if (count > capacity)
    {
        // Just the newest capacity samples fit: with capacity 1000, storing 1500 samples from
        // position 0 leaves 500 to 1499.
        offset += count - capacity;
        position += count - capacity;
        count = capacity;
        m_first = position;
    }
    for (int c = 0; c < m_channels; ++c)
    {
        float* ring = m_ring.getWritePointer(c);
        const bool present = c < block.getNumChannels();
        for (int done = 0; done < count;)
        {
            const int at = static_cast<int>((position + done) % capacity);
            const int run = std::min(count - done, capacity - at);
            if (present)
                std::copy(block.getReadPointer(c) + offset + done, block.getReadPointer(c) + offset + done + run,
                          ring + at);
            else
                std::fill(ring + at, ring + at + run, 0.0f);
            done += run;
        }
    }
    m_end = position + count;
    // Whatever lies more than capacity behind the end has been overwritten.
    m_first = std::max(m_first, m_end - capacity);
}

std::pair<std::int64_t, std::int64_t> InputHistory::getHeldRange()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return {m_first, m_end};
}

bool InputHistory::read(std::int64_t from, std::int64_t to, Signal32& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty stretch inside the range succeeds and gives a block of no samples.
    if (from < m_first || to > m_end || from > to)
        return false;
    const int n = static_cast<int>(to - from);
    if (out.getNumChannels() != m_channels || out.getNumSamples() != n)
        out = Signal32(m_channels, n);
    const int capacity = m_ring.getNumSamples();
    for (int c = 0; c < m_channels; ++c)
    {
        const float* ring = m_ring.getReadPointer(c);
        float* dst = out.getWritePointer(c);
        for (int done = 0; done < n;)
        {
            const int at = static_cast<int>((from + done) % capacity);
            const int run = std::min(n - done, capacity - at);
            std::copy(ring + at, ring + at + run, dst + done);
            done += run;
        }
    }
    return true;
}
} // namespace velmor::audio
