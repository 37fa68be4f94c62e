#include "dsp/blocks/SlidingFilter.h"

namespace velmor::audio
{
template <typename T> Signal<T> SlidingFilter<T>::process(const Signal<T>& in)
{
    if (in.getNumChannels() != channels)
    {
        channels = in.getNumChannels();
        queues.resize(static_cast<size_t>(channels));
    }

    const int n = in.getNumSamples();
    const std::int64_t window = windowLength > 1 ? windowLength : 1;
    Signal<T> out(channels, n);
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
            queue.emplace_back(x, t);
            while (queue.front().second <= t - window)
                queue.pop_front();
            dst[j] = queue.front().first;
        }
    }
    position += n;
    return out;
}

template class SlidingFilter<float>;
} // namespace velmor::audio
