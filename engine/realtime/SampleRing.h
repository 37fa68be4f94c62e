#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::audio
{
/** A planar float ring for one producer thread and one consumer thread, without locks and
    without allocation once it is sized.

    The producer may also drop everything queued so far (discardQueued): the consumer skips it at
    its next look, so neither side ever waits for the other. allocate and clear must not overlap
    either side. */
class SampleRing
{
public:
    SampleRing() = default;
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    /** Sizes the ring and empties it; keeps the storage when it is large enough already. */
    void allocate(int channels, int capacity);
    /** Empties the ring. */
    void clear();

    int getNumChannels() const noexcept { return m_channels; }
    int getCapacity() const noexcept { return m_capacity; }

    // Producer side.
    /** Frames queued and not discarded, as the producer sees them. */
    int64_t getQueuedFrames() const noexcept;
    /** Frames the producer can add without overwriting what the consumer has not freed. */
    int getFreeFrames() const noexcept;
    /** Adds n frames; channels beyond sourceChannels are queued as silence, source channels
        beyond the ring's are left out. False, and nothing added, when they do not fit. */
    bool write(const float* const* source, int sourceChannels, int n, int sourceOffset = 0) noexcept;
    /** Everything written so far will not be read. */
    void discardQueued() noexcept;
    /** Frames written since the ring was allocated or cleared. */
    int64_t getWrittenFrames() const noexcept { return m_written.load(std::memory_order_relaxed); }

    // Consumer side.
    /** Frames that can be read now (applies any discard first). */
    int64_t getReadableFrames() noexcept;
    /** Copies n readable frames from offset frames ahead into destination without removing
        them; destination channels beyond the ring's are left alone. */
    void peek(float* const* destination, int destinationChannels, int n, int64_t offset = 0,
              int destinationOffset = 0) const noexcept;
    /** Frees n readable frames. */
    void skip(int n) noexcept;
    /** The absolute index of the next frame the consumer reads. */
    int64_t getReadIndex() const noexcept { return m_read.load(std::memory_order_relaxed); }

private:
    std::vector<float> m_storage;
    int m_channels = 0;
    int m_capacity = 0;
    std::atomic<int64_t> m_written{0};
    std::atomic<int64_t> m_read{0};
    std::atomic<int64_t> m_discardTo{0};
};

/** A fixed-size queue of trivially copyable items for one producer and one consumer. */
template <typename T, int Size> class SpscQueue
{
public:
    bool push(const T& item) noexcept
    {
        auto w = m_write.load(std::memory_order_relaxed);
        if (w - m_read.load(std::memory_order_acquire) >= Size)
            return false;
        m_items[static_cast<std::size_t>(w % Size)] = item;
        m_write.store(w + 1, std::memory_order_release);
        return true;
    }
    /** The oldest item without removing it, or nullptr. */
    const T* front() const noexcept
    {
        auto r = m_read.load(std::memory_order_relaxed);
        if (r == m_write.load(std::memory_order_acquire))
            return nullptr;
        return &m_items[static_cast<std::size_t>(r % Size)];
    }
    void pop() noexcept { m_read.store(m_read.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    /** Not concurrent with either side. */
    void clear() noexcept
    {
        m_read.store(0);
        m_write.store(0);
    }

private:
    T m_items[Size]{};
    std::atomic<int64_t> m_write{0};
    std::atomic<int64_t> m_read{0};
};
} // namespace velmor::audio
