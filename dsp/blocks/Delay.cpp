#include "dsp/blocks/Delay.h"

#include "dsp/blocks/SignalGenerator.h"

namespace velmor::audio
{
template <typename T> Signal<T> Delay<T>::process(const Signal<T>& in)
{
    Signal<T> out;
    process(in, out);
    return out;
}

template <typename T> void Delay<T>::process(const Signal<T>& in, Signal<T>& out)
{
    if (in.getNumChannels() != m_channels)
    {
        m_channels = in.getNumChannels();
        m_queue.clear();
    }

    const int length = delay > 0 ? delay : 0;
    const int queued = m_queue.getNumSamples();
    if (queued > length)
    {
        // Shorter: crossfade from what the longer delay would play to what the shorter one plays.
        Signal32 older;
        m_queue.peek(length, older);
        m_queue.skip(queued - length);
        Signal32 newer;
        m_queue.get(length, newer);
        const Signal<T> fadeOut = SignalGenerator<T>::generateSinusRamp(m_channels, length, 1, 0);
        const Signal<T> fadeIn = SignalGenerator<T>::generateSinusRamp(m_channels, length, 0, 1);
        if (length > 0)
            m_queue.add(older * fadeOut + newer * fadeIn);
    }
    else if (queued < length)
    {
        if (queued < 1)
        {
            m_queue.add(Signal<T>(m_channels, length, 0));
        }
        else
        {
            // Longer: the queued block fades out at the front and a copy fades in at the back.
            Signal32 held;
            m_queue.get(queued, held);
            const Signal<T> silence(m_channels, length - queued, 0);
            const Signal<T> fadeOut = SignalGenerator<T>::generateSinusRamp(m_channels, length, 1, 0);
            const Signal<T> fadeIn = SignalGenerator<T>::generateSinusRamp(m_channels, length, 0, 1);
            m_queue.add(Signal<T>::concatenate(held * fadeOut, silence) +
                        Signal<T>::concatenate(silence, held * fadeIn));
        }
    }

    m_queue.add(in);
    const int n = in.getNumSamples();
    out.ensureDimensions(m_channels, n);
    for (int c = 0; c < m_channels; ++c)
        m_queue.peekChannel(c, out.getWritePointer(c), n);
    m_queue.skip(n);
}

template class Delay<float>;
} // namespace velmor::audio
