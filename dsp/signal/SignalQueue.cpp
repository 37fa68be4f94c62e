/*
 * Regroups blocks of samples by copying them into one ring per channel and reading them back in
 * any portion. Adding writes behind the queued samples and grows the ring when they no longer fit,
 * while reading copies from the read offset and then skips what it copied. The read offset and the
 * queued count describe the same stretch of every channel, so they change only after all channels
 * have been copied.
 */
#include "dsp/signal/SignalQueue.h"

#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>

namespace velmor::audio
{
template <typename SignalType> void SignalQueue<SignalType>::reserve(int channels, int n)
{
    if (m_channels != channels)
    {
        // Dropping first sets the queued count to 0, so the unrolling below copies nothing from a
        // ring that has just been replaced. A ring with the right channel count is kept, as
        // happens after clear(), which unsets only m_channels.
        dropAll();
        m_channels = channels;
        if (m_ring.getNumChannels() != channels)
            m_ring = SignalType();
    }
    const int capacity = m_ring.getNumSamples();
    if (n <= capacity)
        return;
    // Unrolled into the larger ring.
    SignalType grown(channels, n);
    const int queued = static_cast<int>(m_numSamples);
    // With capacity 16, read offset 12 and 10 queued samples, 4 are copied from the end of the
    // ring and 6 from its start.
    const int first = std::min(queued, capacity - m_readOffset);
    using Sample = typename SignalType::SampleType;
    for (int c = 0; c < channels; ++c)
    {
        vo::copy(m_ring.getReadPointer(c) + m_readOffset, grown.getWritePointer(c), first);
        vo::copy(m_ring.getReadPointer(c), grown.getWritePointer(c) + first, queued - first);
        // Written now, so that the blocks added later do not fault the fresh pages in.
        std::fill(grown.getWritePointer(c) + queued, grown.getWritePointer(c) + n, Sample());
    }
    m_ring = std::move(grown);
    m_readOffset = 0;
}

template <typename SignalType> void SignalQueue<SignalType>::add(const SignalType& block)
{
    if (block.isEmpty())
        return;
    const int channels = block.getNumChannels();
    const int n = block.getNumSamples();
    if (m_channels != channels)
        reserve(channels, 0);
    const int queued = static_cast<int>(m_numSamples);
    // Growing at least doubles the ring, so a long series of small blocks reallocates rarely. With
    // capacity 16, 10 queued samples and a block of 8, the candidates are 16, 18 and 32, and 32 is
    // taken.
    if (queued + n > m_ring.getNumSamples())
        reserve(channels, std::max({16, queued + n, 2 * m_ring.getNumSamples()}));
    const int capacity = m_ring.getNumSamples();
    int write = m_readOffset + queued;
    if (write >= capacity)
        write -= capacity;
    // The block is split where the ring ends. With capacity 16 and a write position of 14, a block
    // of 5 puts 2 samples at the end and 3 at the start.
    const int first = std::min(n, capacity - write);
    for (int c = 0; c < channels; ++c)
    {
        float* ring = m_ring.getWritePointer(c);
        vo::copy(block.getReadPointer(c), ring + write, first);
        vo::copy(block.getReadPointer(c) + first, ring, n - first);
    }
    m_numSamples += n;
}

template <typename SignalType>
void SignalQueue<SignalType>::copyOut(SignalType& destination, int channels, int offset, int done, int n) const
{
    const int capacity = m_ring.getNumSamples();
    int read = m_readOffset + offset;
    if (read >= capacity)
        read -= capacity;
    const int first = std::min(n, capacity - read);
    for (int c = 0; c < channels; ++c)
    {
        float* d = destination.getWritePointer(c) + done;
        vo::copy(m_ring.getReadPointer(c) + read, d, first);
        vo::copy(m_ring.getReadPointer(c), d + first, n - first);
    }
}

template <typename SignalType> void SignalQueue<SignalType>::get(SignalType& destination)
{
    // A request beyond the queued samples stops at the end instead of reading past it.
    const int taken = static_cast<int>(std::min<std::int64_t>(destination.getNumSamples(), m_numSamples));
    if (taken <= 0)
        return;
    copyOut(destination, std::min(destination.getNumChannels(), m_channels), 0, 0, taken);
    skip(taken);
}

template <typename SignalType> SignalType SignalQueue<SignalType>::get(int n)
{
    if (m_channels < 1)
        return SignalType();
    SignalType result(m_channels, std::max(n, 0));
    get(result);
    return result;
}

template <typename SignalType> void SignalQueue<SignalType>::peek(SignalType& destination) const
{
    const int taken = static_cast<int>(std::min<std::int64_t>(destination.getNumSamples(), m_numSamples));
    if (taken > 0)
        copyOut(destination, std::min(destination.getNumChannels(), m_channels), 0, 0, taken);
}

template <typename SignalType> SignalType SignalQueue<SignalType>::peek(int n) const
{
    if (m_channels < 1)
        return SignalType();
    SignalType result(m_channels, std::max(n, 0));
    peek(result);
    return result;
}

template <typename SignalType> void SignalQueue<SignalType>::skip(int n)
{
    if (n >= m_numSamples)
    {
        dropAll();
        return;
    }
    if (n <= 0)
        return;
    // Here n is less than the queued count, which never exceeds the capacity, so one subtraction
    // brings the offset back into the ring: 12 + 6 in a ring of 16 becomes 2.
    m_readOffset += n;
    if (m_readOffset >= m_ring.getNumSamples())
        m_readOffset -= m_ring.getNumSamples();
    m_numSamples -= n;
}

template <typename SignalType> void SignalQueue<SignalType>::dropAll()
{
    m_numSamples = 0;
    m_readOffset = 0;
}

// The members are defined in this file, so the queue links only for the signal types instantiated
// here.
template class SignalQueue<Signal<float>>;
template class SignalQueue<Signal32>;
} // namespace velmor::audio
