#pragma once

#include "dsp/processor/BaseAudioReader.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor
{
class ThreadPool;
}

namespace velmor::audio
{
/** A read-ahead buffer in front of a slow reader: while the caller consumes one block, the next
    is read on a thread pool, so that the caller waits for the source only after a seek.

    read and setPosition come from one thread (the one that plays the reader). */
class BufferedAudioReader : public BaseAudioReader
{
public:
    /** Starts reading the first block at once. Throws std::invalid_argument without a source,
        a pool or a positive block size. */
    BufferedAudioReader(std::shared_ptr<BaseAudioReader> source, int blockSize, std::shared_ptr<ThreadPool> pool);
    /** Waits for the read ahead, which works on this reader's buffers; never throws. */
    ~BufferedAudioReader() override;

    bool canSeek() const override;
    /** A position inside the buffered block is served from it; any other starts a new read. */
    bool setPosition(int64_t position) override;
    int64_t getPosition() const override { return m_position; }
    /** Fills the whole block and returns its length; silence while paused. A failure of the
        source's read is thrown here. */
    int read(Signal32& out) override;

    BaseAudioReader& getSource() const { return *m_source; }
    int getBlockSize() const { return m_blockSize; }

private:
    void queueReadAhead(int64_t position);

    std::mutex m_lock; // the source and the next buffer
    int64_t m_position = 0;
    int64_t m_windowStart = 0;
    int64_t m_windowEnd = 0;
    const int m_blockSize;
    Signal32 m_current;
    Signal32 m_next;
    std::future<void> m_pending;
    // Reads left behind by seeks: they may still run, on this reader's members.
    std::vector<std::future<void>> m_abandoned;
    std::atomic<uint64_t> m_generation{0};
    std::shared_ptr<ThreadPool> m_pool;
    std::shared_ptr<BaseAudioReader> m_source;
};
} // namespace velmor::audio
