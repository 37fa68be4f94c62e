#pragma once

#include "core/streams/InputStream.h"

#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor
{
class ThreadPool;
}

namespace velmor::files
{
/** An input stream that reads one block ahead of its reader on a thread pool (double
    buffering). read, setPosition and close are called by one thread at a time. Its two blocks
    come from those that closed streams gave back, when one of the size is there. */
class BufferedInputStream : public InputStream
{
public:
    /** Starts reading the first block at once. Throws std::invalid_argument without a source
        or a pool, or for a block size below 1. */
    BufferedInputStream(std::shared_ptr<BinaryInputStream> source, int blockSize, std::shared_ptr<ThreadPool> pool);
    /** Waits for pending read-aheads before anything is released. */
    ~BufferedInputStream() override;
    BufferedInputStream(const BufferedInputStream&) = delete;
    BufferedInputStream& operator=(const BufferedInputStream&) = delete;

    /** Makes at least count blocks of the size (within the bound on kept blocks) wait among
        those given back, their pages written now: the first streams then take them instead of
        faulting in fresh memory during a read that someone waits for, such as a frame's. */
    static void prepareBlocks(int blockSize, int count);
    /** How many blocks of the size wait to be taken. */
    static int getKeptBlockCount(int blockSize);

    int read(void* buffer, int count) override;
    /** Refuses positions below 0 and past the length. */
    bool setPosition(long long position) override;
    long long getPosition() override { return m_position; }
    long long getLength() override { return m_length; }
    bool canSeek() override;
    void close() override;

private:
    void queueReadAhead(long long blockStart);
    /** Fills block with the source's bytes from start on; any the source does not deliver up to
        the length read as zeros, whatever a reused block held. Called with the mutex held. */
    void fillBlock(std::vector<char>& block, long long start);
    void waitForReadAheads();

    std::mutex m_mutex; // guards the source and the read-ahead buffer while a job fills it
    long long m_position = 0;
    long long m_length = 0;
    long long m_windowStart = 0;
    long long m_windowEnd = 0;
    int m_blockSize;
    std::vector<char> m_current;
    std::vector<char> m_readAhead;
    long long m_readAheadStart = -1;
    std::vector<std::future<void>> m_pending;
    std::shared_ptr<ThreadPool> m_pool;
    std::shared_ptr<BinaryInputStream> m_source;
};
} // namespace velmor::files
