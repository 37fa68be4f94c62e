/*
 * Keeps a multichannel history in a ring that add fills and that peek and view read relative to a
 * separate base. add leaves the read base alone, so a caller adds a block, reads around its start,
 * then moves the base on by the block's length to bring both positions together. While there is no
 * storage, peek gives zeros and view gives null.
 */
#include "dsp/blocks/CircularBuffer.h"

#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>

namespace velmor::audio
{
namespace
{
int wrap(long long position, int capacity)
{
    // A remainder takes the sign of the dividend: with capacity 8, position -3 gives -3 and
    // becomes 5. The wide type lets callers sum two ints without overflow.
    const long long r = position % capacity;
    return static_cast<int>(r < 0 ? r + capacity : r);
}
} // namespace

template <typename SignalType> void CircularBuffer<SignalType>::add(const SignalType& block)
{
    const int length = block.getNumSamples();
    if (m_channels < 0)
        m_channels = block.getNumChannels();
    // Capacity grows by as much as the largest block, so the history beyond one block keeps its
    // length. From the initial 4096 for both, a block of 5000 raises both to 8192. This must come
    // before the copy, while the write position still equals the read base.
    if (length > m_largestBlock)
    {
        const int largest = std::max(2 * m_largestBlock, length);
        resize(m_capacity + largest - m_largestBlock);
        m_largestBlock = largest;
    }
    prepare(m_channels);
    const int channels = std::min(m_channels, block.getNumChannels());
    // Capacity never falls below the largest block, so two copies suffice. With capacity 8 and
    // write position 6, a block of 5 puts 2 samples at the end and 3 at the start.
    const int first = std::min(length, m_capacity - m_writePosition);
    for (int c = 0; c < channels; ++c)
    {
        const float* source = block.getReadPointer(c);
        float* ring = m_data.getWritePointer(c);
        vo::copy(source, ring + m_writePosition, first);
        vo::copy(source + first, ring, length - first);
    }
    m_writePosition = wrap(static_cast<long long>(m_writePosition) + length, m_capacity);
}

template <typename SignalType> void CircularBuffer<SignalType>::peek(int offset, SignalType& out) const
{
    const int length = out.getNumSamples();
    const int channels = std::min(m_channels, out.getNumChannels());
    if (!m_data.hasStorage())
    {
        for (int c = 0; c < out.getNumChannels(); ++c)
            vo::setToZero(out.getWritePointer(c), length);
        return;
    }
    const int start = wrap(static_cast<long long>(offset) + m_readBase, m_capacity);
    const int first = std::min(length, m_capacity - start);
    for (int c = 0; c < channels; ++c)
    {
        const float* ring = m_data.getReadPointer(c);
        float* destination = out.getWritePointer(c);
        vo::copy(ring + start, destination, first);
        // A request longer than the ring repeats it rather than reading past its end.
        for (int done = first; done < length;)
        {
            const int part = std::min(length - done, m_capacity);
            vo::copy(ring, destination + done, part);
            done += part;
        }
    }
}

template <typename SignalType> const float* CircularBuffer<SignalType>::view(int offset, int length, int channel) const
{
    if (!m_data.hasStorage() || channel < 0 || channel >= m_channels || length > m_capacity)
        return nullptr;
    const int start = wrap(static_cast<long long>(offset) + m_readBase, m_capacity);
    // With capacity 8 and start 6, two samples lie unbroken; a length of 3 needs peek.
    if (length > m_capacity - start)
        return nullptr;
    return m_data.getReadPointer(channel) + start;
}

template <typename SignalType> void CircularBuffer<SignalType>::resize(int n)
{
    if (n <= m_capacity)
        return;
    // Without storage only the capacity changes; prepare allocates at the new size later.
    if (m_data.hasStorage())
    {
        SignalType larger(m_channels, n);
        const int tail = m_capacity - m_writePosition;
        // The gained samples open a silent gap at the write position, where the oldest sample
        // lies. Growing from 8 to 12 at position 3 keeps samples 0 to 2, clears 3 to 6 and moves
        // the old 3 to 7 up to 7 to 11, so negative offsets still find the same samples.
        const int gained = n - m_capacity;
        for (int c = 0; c < m_channels; ++c)
        {
            const float* ring = m_data.getReadPointer(c);
            float* grown = larger.getWritePointer(c);
            vo::copy(ring, grown, m_writePosition);
            vo::setToZero(grown + m_writePosition, gained);
            vo::copy(ring + m_writePosition, grown + m_writePosition + gained, tail);
        }
        m_data = larger;
    }
    m_capacity = n;
    m_writePosition %= n;
    m_readBase %= n;
}

template <typename SignalType> void CircularBuffer<SignalType>::advanceReadBase(int n)
{
    m_readBase = wrap(static_cast<long long>(m_readBase) + n, m_capacity);
}

template <typename SignalType> void CircularBuffer<SignalType>::silence()
{
    for (int c = 0; c < m_data.getNumChannels() && m_data.hasStorage(); ++c)
        vo::setToZero(m_data.getWritePointer(c), m_capacity);
}

template <typename SignalType> void CircularBuffer<SignalType>::clear()
{
    m_data = SignalType();
    m_writePosition = 0;
    m_readBase = 0;
    m_channels = -1;
}

template <typename SignalType> void CircularBuffer<SignalType>::prepare(int channels)
{
    if (channels <= 0)
        return;
    if (m_channels < 0)
        m_channels = channels;
    // add calls this for every block; once storage exists, the history must survive, so nothing is
    // allocated or cleared.
    if (m_data.hasStorage() || m_channels <= 0)
        return;
    m_data = SignalType(m_channels, m_capacity);
    for (int c = 0; c < m_channels; ++c)
        vo::setToZero(m_data.getWritePointer(c), m_capacity);
}

// The member bodies live here, so another signal type needs its own instantiation.
template class CircularBuffer<Signal32>;
} // namespace velmor::audio
