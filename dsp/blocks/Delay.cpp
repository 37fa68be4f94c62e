#include "dsp/blocks/Delay.h"

#include "dsp/blocks/SignalGenerator.h"

namespace velmor::audio
{
template <typename T> Signal<T> Delay<T>::process(const Signal<T>& in)
{
    if (in.getNumChannels() != m_channels)
    {
        m_channels = in.getNumChannels();
        m_queue.clear();
    }

    const int length = delay > 0 ? delay : 0;
    const int queued = static_cast<int>(m_queue.getNumSamples());
    if (queued > length)
    {
        // Shorter: crossfade from what the longer delay would play to what the shorter one plays.
        const Signal<T> older = m_queue.peek(length);
        m_queue.skip(queued - length);
        const Signal<T> newer = m_queue.get(length);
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
            const Signal<T> held = m_queue.get(queued);
            const Signal<T> silence(m_channels, length - queued, 0);
            const Signal<T> fadeOut = SignalGenerator<T>::generateSinusRamp(m_channels, length, 1, 0);
            const Signal<T> fadeIn = SignalGenerator<T>::generateSinusRamp(m_channels, length, 0, 1);
            m_queue.add(Signal<T>::concatenate(held * fadeOut, silence) +
                        Signal<T>::concatenate(silence, held * fadeIn));
        }
    }

    m_queue.add(in);
    return m_queue.get(in.getNumSamples());
}

template class Delay<float>;
} // namespace velmor::audio
