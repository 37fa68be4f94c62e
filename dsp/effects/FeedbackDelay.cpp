#include "dsp/effects/FeedbackDelay.h"

#include <algorithm>

namespace velmor::audio
{
template <typename T> void FeedbackDelay<T>::process(const Signal<T>& x, Signal<T>& y)
{
    const int channels = x.getNumChannels();
    const int n = x.getNumSamples();
    y = Signal<T>(channels, n, T(0));
    if (channels < 1 || n < 1)
        return;
    if (channels != m_numChannels)
    {
        m_queue.clear();
        m_numChannels = channels;
    }
    const int delay = std::max(m_delay, 1);
    const auto queued = m_queue.getNumSamples();
    if (queued < delay)
        m_queue.add(Signal<T>(channels, static_cast<int>(delay - queued), T(0)));
    else if (queued > delay)
        m_queue.skip(static_cast<int>(queued - delay));

    // A chunk is never longer than the delay, so everything taken out was written before.
    for (int p = 0; p < n;)
    {
        const int c = std::min(delay, n - p);
        Signal<T> w = m_queue.get(c);
        Signal<T> s(channels, c);
        for (int ch = 0; ch < channels; ++ch)
        {
            const T* in = x.getReadPointer(ch) + p;
            const T* back = w.getReadPointer(ch);
            T* sum = s.getWritePointer(ch);
            T* out = y.getWritePointer(ch) + p;
            for (int k = 0; k < c; ++k)
            {
                sum[k] = in[k] + back[k] * m_feedbackGain;
                out[k] = back[k];
            }
        }
        if (m_feedbackProcessor)
            m_feedbackProcessor(s);
        m_queue.add(s);
        p += c;
    }
}

template class FeedbackDelay<float>;
} // namespace velmor::audio
