#pragma once

#include "dsp/signal/Signal.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmor::audio
{
/** For every sample, the maximum (or minimum) of the last windowLength input samples of its
    channel, across block boundaries, in amortised constant time per sample. Available for float.

    The owner sets windowLength (at least 1) and mode directly, and resets the filter by setting
    channels and position to 0 and clearing the queues. */
template <typename T> class SlidingFilter
{
public:
    enum Mode
    {
        maximum = 0,
        minimum = 1
    };

    virtual ~SlidingFilter() = default;

    /** A double-ended queue on a ring that keeps its storage: once it has held a number of
        entries, holding that many again allocates nothing. */
    class Queue
    {
    public:
        bool empty() const noexcept { return m_count == 0; }
        std::size_t size() const noexcept { return m_count; }
        const std::pair<T, std::int64_t>& front() const { return m_items[m_head]; }
        const std::pair<T, std::int64_t>& back() const { return m_items[wrap(m_head + m_count - 1)]; }
        void pop_front()
        {
            m_head = wrap(m_head + 1);
            --m_count;
        }
        void pop_back() { --m_count; }
        void emplace_back(T value, std::int64_t index);
        /** Room for n entries without growing. */
        void reserve(std::size_t n);
        void clear() noexcept
        {
            m_head = 0;
            m_count = 0;
        }

    private:
        /** An index of at most twice the ring's size, brought onto it without a division. */
        std::size_t wrap(std::size_t index) const noexcept
        {
            return index >= m_items.size() ? index - m_items.size() : index;
        }

        std::vector<std::pair<T, std::int64_t>> m_items;
        std::size_t m_head = 0;
        std::size_t m_count = 0;
    };

    /** A new channel count keeps the histories of the channels that remain. */
    Signal<T> process(const Signal<T>& in);
    /** Into out, allocating nothing once the blocks and the window have had their sizes. */
    void process(const Signal<T>& in, Signal<T>& out);

    int channels = 0;
    int windowLength = 1;
    std::int64_t position = 0;
    int mode = maximum;
    /** Per channel (value, sample index), indices increasing and values strictly monotonic from
        front to back; the front holds the extremum of the window. */
    std::vector<Queue> queues;
};
} // namespace velmor::audio
