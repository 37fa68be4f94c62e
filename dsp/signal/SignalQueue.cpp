#include "dsp/signal/SignalQueue.h"

#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>

namespace velmor::audio
{
template <typename SignalType> void SignalQueue<SignalType>::add(const SignalType& block)
{
    if (block.isEmpty())
        return;
    if (m_channels != -1 && m_channels != block.getNumChannels())
        dropAll();
    m_channels = block.getNumChannels();
    m_blocks.push_back(block);
    m_numSamples += block.getNumSamples();
}

template <typename SignalType> void SignalQueue<SignalType>::get(SignalType& destination)
{
    const int n = destination.getNumSamples();
    const int channels = std::min(destination.getNumChannels(), m_channels);
    int remaining = n;
    // A request beyond the queued samples stops at the end instead of reading past it.
    while (remaining > 0 && !m_blocks.empty())
    {
        const SignalType& front = m_blocks.front();
        const int available = front.getNumSamples() - m_readOffset;
        const int taken = std::min(remaining, available);
        for (int c = 0; c < channels; ++c)
            vo::copy(front.getReadPointer(c) + m_readOffset, destination.getWritePointer(c) + (n - remaining), taken);
        if (taken < available)
        {
            m_readOffset += taken;
        }
        else
        {
            m_blocks.pop_front();
            m_readOffset = 0;
        }
        remaining -= taken;
    }
    m_numSamples -= n - remaining;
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
    const int n = destination.getNumSamples();
    const int channels = std::min(destination.getNumChannels(), m_channels);
    int done = 0;
    int offset = m_readOffset;
    for (auto block = m_blocks.begin(); block != m_blocks.end() && done < n; ++block)
    {
        const int taken = std::min(n - done, block->getNumSamples() - offset);
        for (int c = 0; c < channels; ++c)
            vo::copy(block->getReadPointer(c) + offset, destination.getWritePointer(c) + done, taken);
        done += taken;
        offset = 0;
    }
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
    int remaining = n;
    while (remaining >= m_blocks.front().getNumSamples() - m_readOffset)
    {
        remaining -= m_blocks.front().getNumSamples() - m_readOffset;
        m_blocks.pop_front();
        m_readOffset = 0;
    }
    m_readOffset += remaining;
    m_numSamples -= n;
}

template <typename SignalType> void SignalQueue<SignalType>::dropAll()
{
    m_blocks.clear();
    m_numSamples = 0;
    m_readOffset = 0;
}

template class SignalQueue<Signal<float>>;
template class SignalQueue<Signal32>;
} // namespace velmor::audio
