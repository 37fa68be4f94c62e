#include "core/streams/BufferedInputStream.h"

#include "core/tasks/ThreadPool.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmor::files
{
BufferedInputStream::BufferedInputStream(std::shared_ptr<BinaryInputStream> source, int blockSize,
                                         std::shared_ptr<ThreadPool> pool)
    : m_blockSize(blockSize), m_pool(std::move(pool)), m_source(std::move(source))
{
    if (m_source == nullptr || m_pool == nullptr || m_blockSize < 1)
        throw std::invalid_argument("BufferedInputStream needs a source, a pool and a block size");
    m_length = std::max(0LL, m_source->getLength());
    m_current.resize(static_cast<size_t>(m_blockSize));
    m_readAhead.resize(static_cast<size_t>(m_blockSize));
    queueReadAhead(0);
}

BufferedInputStream::~BufferedInputStream()
{
    waitForReadAheads();
}

void BufferedInputStream::queueReadAhead(long long blockStart)
{
    m_pending.push_back(m_pool->add(
        [this, blockStart]
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readAheadStart = -1;
            if (m_source->setPosition(blockStart))
                m_source->read(m_readAhead.data(), m_blockSize);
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
                if (m_source->setPosition(m_position))
                    m_source->read(m_current.data(), m_blockSize);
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
