/*
 * Computes a running maximum or minimum with one queue of candidates per channel. Each new sample
 * removes the candidates it makes useless from the back, expired ones leave at the front, and the
 * front is then the result. Sample indices run on across blocks through position, which all
 * channels share.
 */
#include "dsp/blocks/SlidingFilter.h"

#include <algorithm>

namespace velmor::audio
{
template <typename T> void SlidingFilter<T>::Queue::emplace_back(T value, std::int64_t index)
{
    // Growing must come before the slot is computed: in a full ring that slot is the head, and
    // writing there would overwrite the oldest entry.
    if (m_count == m_items.size())
        reserve(std::max<std::size_t>(16, 2 * m_items.size()));
    m_items[wrap(m_head + m_count)] = {value, index};
    ++m_count;
}

template <typename T> void SlidingFilter<T>::Queue::reserve(std::size_t n)
{
    if (n <= m_items.size())
        return;
    // Unrolled into the larger ring.
    std::vector<std::pair<T, std::int64_t>> grown(n);
    for (std::size_t k = 0; k < m_count; ++k)
        grown[k] = m_items[wrap(m_head + k)];
    m_items.swap(grown);
    m_head = 0;
}

template <typename T> Signal<T> SlidingFilter<T>::process(const Signal<T>& in)
{
    Signal<T> out;
    process(in, out);
    return out;
}

template <typename T> void SlidingFilter<T>::process(const Signal<T>& in, Signal<T>& out)
{
    if (in.getNumChannels() != channels)
    {
        channels = in.getNumChannels();
        queues.resize(static_cast<size_t>(channels));
        // A queue never holds more than the window and the entry just added.
        for (auto& queue : queues)
            queue.reserve(static_cast<std::size_t>(std::max(windowLength, 1)) + 1);
    }

    const int n = in.getNumSamples();
    const std::int64_t window = windowLength > 1 ? windowLength : 1;
    out.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        auto& queue = queues[static_cast<size_t>(c)];
        const T* src = in.getReadPointer(c);
        T* dst = out.getWritePointer(c);
        for (int j = 0; j < n; ++j)
        {
            const std::int64_t t = position + j;
            const T x = src[j];
            if (mode == minimum)
                while (!queue.empty() && queue.back().first >= x)
                    queue.pop_back();
            else
                while (!queue.empty() && queue.back().first <= x)
                    queue.pop_back();
            // The entry just added is always inside the window, so the loop below cannot empty the
            // queue. With a window of 3 and maximum, 5, 3, 4, 1 gives 5, 5, 5, 4: the 5 expires at
            // index 3.
            queue.emplace_back(x, t);
            while (queue.front().second <= t - window)
                queue.pop_front();
            dst[j] = queue.front().first;
        }
    }
    position += n;
}

template class SlidingFilter<float>;
} // namespace velmor::audio
