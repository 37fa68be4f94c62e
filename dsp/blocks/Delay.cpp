/*
 * Delays audio by keeping exactly delay samples queued between blocks. Each process call first
 * brings the queue to the current length, crossfading if it holds audio from another length, then
 * appends the input, copies the oldest n samples out and drops them. The queue's own length
 * therefore stands for the previous delay, and no separate record is kept.
 */
#include "dsp/blocks/Delay.h"

#include "dsp/blocks/SignalGenerator.h"

#include <algorithm>

namespace velmor::audio
{
template <typename T> Signal<T> Delay<T>::process(const Signal<T>& in)
{
    Signal<T> out;
    process(in, out);
    return out;
}

template <typename T> void Delay<T>::setMaximumDelay(int samples)
{
    m_maximum = std::max(samples, 0);
    m_fadeOut.resize(static_cast<size_t>(m_maximum));
    m_fadeIn.resize(static_cast<size_t>(m_maximum));
    // Before the first block the channel count is unknown, so process sizes these two signals
    // then.
    if (m_channels > 0)
    {
        m_older.ensureDimensions(m_channels, m_maximum);
        m_newer.ensureDimensions(m_channels, m_maximum);
    }
}

template <typename T> void Delay<T>::reset() noexcept
{
    // The next process call finds the queue empty and fills the whole delay with silence.
    m_queue.clear();
}

template <typename T> void Delay<T>::process(const Signal<T>& in, Signal<T>& out)
{
    const int n = in.getNumSamples();
    if (in.getNumChannels() != m_channels)
    {
        m_channels = in.getNumChannels();
        m_queue.reserve(m_channels, m_maximum + std::max(n, 1));
        m_older.ensureDimensions(m_channels, m_maximum);
        m_newer.ensureDimensions(m_channels, m_maximum);
    }
    // Room for the longest delay with this block, so that a change of length allocates nothing.
    m_queue.makeRoomFor(m_maximum + n);

    // A negative delay counts as 0.
    const int length = delay > 0 ? delay : 0;
    const int queued = m_queue.getNumSamples();
    if (length > static_cast<int>(m_fadeOut.size()))
    {
        m_fadeOut.resize(static_cast<size_t>(length));
        m_fadeIn.resize(static_cast<size_t>(length));
    }
    if (queued > length)
    {
        // Shorter: crossfade from what the longer delay would play to what the shorter one plays.
        m_queue.peek(length, m_older);
        // The older signal was read before this drop, the newer one after it. With 5 queued and a
        // length of 3, they hold samples 0 to 2 and 2 to 4, and their mix becomes the whole queue.
        m_queue.skip(queued - length);
        m_queue.get(length, m_newer);
        SignalGenerator<T>::fillSinusRamp(m_fadeOut.data(), length, 1, 0);
        SignalGenerator<T>::fillSinusRamp(m_fadeIn.data(), length, 0, 1);
        for (int c = 0; c < m_channels; ++c)
        {
            T* older = m_older.getWritePointer(c);
            const T* newer = m_newer.getReadPointer(c);
            for (int k = 0; k < length; ++k)
                older[k] = older[k] * m_fadeOut[static_cast<size_t>(k)] + newer[k] * m_fadeIn[static_cast<size_t>(k)];
        }
        // A length of 0 leaves nothing to mix or queue, and the input passes straight through.
        if (length > 0)
            m_queue.add(m_older);
    }
    else if (queued < length)
    {
        m_newer.ensureDimensions(m_channels, length);
        if (queued < 1)
        {
            for (int c = 0; c < m_channels; ++c)
                std::fill_n(m_newer.getWritePointer(c), length, T(0));
        }
        else
        {
            // Longer: the queued block fades out at the front and a copy fades in at the back.
            m_queue.get(queued, m_older);
            SignalGenerator<T>::fillSinusRamp(m_fadeOut.data(), length, 1, 0);
            SignalGenerator<T>::fillSinusRamp(m_fadeIn.data(), length, 0, 1);
            // The second copy starts gap samples in, so its last sample sits next to the coming
            // input. With 3 queued and a length of 5, the copies cover 0 to 2 and 2 to 4.
            const int gap = length - queued;
            for (int c = 0; c < m_channels; ++c)
            {
                const T* held = m_older.getReadPointer(c);
                T* to = m_newer.getWritePointer(c);
                for (int k = 0; k < length; ++k)
                {
                    const T front = k < queued ? held[k] * m_fadeOut[static_cast<size_t>(k)] : T(0);
                    const T back = k >= gap ? held[k - gap] * m_fadeIn[static_cast<size_t>(k - gap)] : T(0);
                    to[k] = front + back;
                }
            }
        }
        m_queue.add(m_newer);
    }

    // The input is queued before out is touched, which lets both be the same signal.
    m_queue.add(in);
    out.ensureDimensions(m_channels, n);
    for (int c = 0; c < m_channels; ++c)
        m_queue.peekChannel(c, out.getWritePointer(c), n);
    // Dropped only after every channel has been read, as the skip moves all channels on together;
    // the queue is back at length samples.
    m_queue.skip(n);
}

template class Delay<float>;
} // namespace velmor::audio
