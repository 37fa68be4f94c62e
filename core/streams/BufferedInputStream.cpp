#include "core/streams/BufferedInputStream.h"

#include "core/tasks/ThreadPool.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmor::files
{
namespace
{
/** Blocks of closed streams, for the next streams of their size. Readers made anew for every
    drawing of a view would otherwise allocate and zero two blocks each, whose pages are above
    the allocator's threshold for memory of its own and are faulted in again every time. */
class KeptBlocks
{
public:
    static KeptBlocks& instance()
    {
        // Never destroyed: streams held by other statics may give their blocks back at exit.
        static auto* kept = new KeptBlocks;
        return *kept;
    }

    std::vector<char> take(size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The block given back last first: its pages are the ones written since a fork
            // made them copy-on-write, and in cache; cycling through all would fault each in.
            for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it)
                if (it->size() == size)
                {
                    std::vector<char> block = std::move(*it);
                    m_blocks.erase(std::next(it).base());
                    m_bytes -= size;
                    return block;
                }
        }
        return std::vector<char>(size);
    }

    /** Tops the blocks of the size up to count, each allocated and written now (outside the
        lock: streams of other clips may be taking blocks meanwhile), and writes the count taken
        first of those kept before again: a fork since (a child process started) left their
        pages copy-on-write. */
    void prepare(size_t size, int count)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            int written = 0;
            for (auto it = m_blocks.rbegin(); it != m_blocks.rend() && written < count; ++it)
                if (it->size() == size)
                {
                    std::memset(it->data(), 0, size);
                    ++written;
                }
        }
        const int missing = count - this->count(size);
        for (int i = 0; i < missing; ++i)
        {
            std::vector<char> block(size);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (countLocked(size) >= count || m_bytes + size > maximumBytes)
                return;
            m_bytes += size;
            m_blocks.push_back(std::move(block));
        }
    }

    int count(size_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(size);
    }

    void giveBack(std::vector<char>&& block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (block.empty() || m_bytes + block.size() > maximumBytes)
            return;
        m_bytes += block.size();
        m_blocks.push_back(std::move(block));
    }

private:
    int countLocked(size_t size) const
    {
        return static_cast<int>(std::count_if(m_blocks.begin(), m_blocks.end(),
                                              [size](const std::vector<char>& b) { return b.size() == size; }));
    }

    // Enough for the two blocks of each of the few readers a drawing opens at once.
    static constexpr size_t maximumBytes = size_t(8) << 20;
    std::mutex m_mutex;
    std::vector<std::vector<char>> m_blocks;
    size_t m_bytes = 0;
};
} // namespace

void BufferedInputStream::prepareBlocks(int blockSize, int count)
{
    if (blockSize > 0)
        KeptBlocks::instance().prepare(static_cast<size_t>(blockSize), count);
}

int BufferedInputStream::getKeptBlockCount(int blockSize)
{
    return blockSize > 0 ? KeptBlocks::instance().count(static_cast<size_t>(blockSize)) : 0;
}

BufferedInputStream::BufferedInputStream(std::shared_ptr<BinaryInputStream> source, int blockSize,
                                         std::shared_ptr<ThreadPool> pool)
    : m_blockSize(blockSize), m_pool(std::move(pool)), m_source(std::move(source))
{
    if (m_source == nullptr || m_pool == nullptr || m_blockSize < 1)
        throw std::invalid_argument("BufferedInputStream needs a source, a pool and a block size");
    m_length = std::max(0LL, m_source->getLength());
    m_current = KeptBlocks::instance().take(static_cast<size_t>(m_blockSize));
    m_readAhead = KeptBlocks::instance().take(static_cast<size_t>(m_blockSize));
    queueReadAhead(0);
}

BufferedInputStream::~BufferedInputStream()
{
    waitForReadAheads();
    KeptBlocks::instance().giveBack(std::move(m_current));
    KeptBlocks::instance().giveBack(std::move(m_readAhead));
}

void BufferedInputStream::fillBlock(std::vector<char>& block, long long start)
{
    int got = 0;
    if (m_source->setPosition(start))
        got = std::max(0, m_source->read(block.data(), m_blockSize));
    const auto wanted = static_cast<int>(std::clamp<long long>(m_length - start, 0, m_blockSize));
    if (got < wanted)
        std::memset(block.data() + got, 0, static_cast<size_t>(wanted - got));
}

void BufferedInputStream::queueReadAhead(long long blockStart)
{
    m_pending.push_back(m_pool->add(
        [this, blockStart]
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readAheadStart = -1;
            fillBlock(m_readAhead, blockStart);
            m_readAheadStart = blockStart;
        }));
}

void BufferedInputStream::waitForReadAheads()
{
    for (auto& pending : m_pending)
    {
        if (pending.valid())
            pending.wait();
    }
    m_pending.clear();
}

int BufferedInputStream::read(void* buffer, int count)
{
    const long long n = std::min<long long>(count, std::max(0LL, m_length - m_position));
    if (n <= 0)
        return 0;

    auto* out = static_cast<char*>(buffer);
    long long copied = 0;
    while (copied < n)
    {
        if (m_position < m_windowStart || m_position >= m_windowEnd)
        {
            waitForReadAheads();
            std::swap(m_current, m_readAhead);
            // Jobs run in the order queued on the one-thread pools this is meant for; should
            // a pool ever finish an older job last, read the block here instead.
            if (m_readAheadStart != m_position)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                fillBlock(m_current, m_position);
            }
            m_readAheadStart = -1;
            if (m_position + m_blockSize < m_length)
                queueReadAhead(m_position + m_blockSize);
            m_windowStart = m_position;
            m_windowEnd = m_position + m_blockSize;
        }
        const long long chunk = std::min(m_windowEnd - m_position, n - copied);
        std::memcpy(out + copied, m_current.data() + (m_position - m_windowStart), static_cast<size_t>(chunk));
        m_position += chunk;
        copied += chunk;
    }
    return static_cast<int>(n);
}

bool BufferedInputStream::setPosition(long long position)
{
    if (position < 0 || position > m_length)
        return false;
    if (position == m_position)
        return true;
    if (position < m_windowStart || position >= m_windowEnd)
    {
        m_windowStart = 0;
        m_windowEnd = 0;
        queueReadAhead(position);
    }
    m_position = position;
    return true;
}

bool BufferedInputStream::canSeek()
{
    return m_source->canSeek();
}

void BufferedInputStream::close()
{
    waitForReadAheads();
    m_source->close();
}
} // namespace velmor::files
