#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace velmor::neural
{
/** A first-in, first-out queue of reusable slots: a slot keeps its storage when it is popped,
    so that a queue whose length stays within its capacity allocates nothing. It grows, keeping
    the order, only when it is full. References to slots stay valid until the next push. */
template <typename T> class SlotRing
{
public:
    /** The next slot at the back, with whatever it held before; it joins the queue. */
    T& pushBack()
    {
        if (m_count == m_slots.size())
            grow(m_slots.empty() ? 4 : 2 * m_slots.size());
        T& slot = m_slots[(m_head + m_count) % m_slots.size()];
        ++m_count;
        return slot;
    }
    T& front() { return m_slots[m_head]; }
    const T& front() const { return m_slots[m_head]; }
    /** The i-th slot from the front. */
    T& operator[](std::size_t i) { return m_slots[(m_head + i) % m_slots.size()]; }
    void popFront()
    {
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
    }
    bool empty() const noexcept { return m_count == 0; }
    std::size_t size() const noexcept { return m_count; }
    std::size_t capacity() const noexcept { return m_slots.size(); }
    /** Empties the queue; the slots keep their storage. */
    void clear() noexcept
    {
        m_head = 0;
        m_count = 0;
    }
    /** Makes room for count slots without growing later. */
    void reserve(std::size_t count)
    {
        if (count > m_slots.size())
            grow(count);
    }
    /** Every slot, queued or not, for sizing their storage ahead. */
    std::vector<T>& slots() noexcept { return m_slots; }

private:
    void grow(std::size_t capacity)
    {
        std::vector<T> larger(capacity);
        for (std::size_t i = 0; i < m_count; ++i)
            larger[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
        // Slots not queued keep their storage too.
        for (std::size_t i = m_count; i < m_slots.size(); ++i)
            larger[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
        m_slots = std::move(larger);
        m_head = 0;
    }

    std::vector<T> m_slots;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};
} // namespace velmor::neural
