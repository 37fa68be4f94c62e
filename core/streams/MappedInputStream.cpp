/*
 * Serves reads of a window by turning its own position into an offset of the shared source. Each
 * read seeks the source afresh under the mutex, so windows sharing that mutex can take turns
 * without disturbing each other.
 */
#include "core/streams/MappedInputStream.h"

#include <algorithm>

namespace velmor::files
{
MappedInputStream::MappedInputStream(std::shared_ptr<BinaryInputStream> source, long long start, long long end,
                                     std::mutex& sharedMutex)
    : m_mutex(sharedMutex), m_source(std::move(source)), m_start(start), m_end(end)
{
}

MappedInputStream::MappedInputStream(std::shared_ptr<BinaryInputStream> source, long long start, long long end)
    : m_mutex(m_ownMutex), m_source(std::move(source)), m_start(start), m_end(end)
{
}

int MappedInputStream::read(void* buffer, int count)
{
    const long long left = getLength() - m_position;
    if (count <= 0 || left <= 0)
        return 0;
    // In a window [100, 150) at position 40, a request for 20 bytes is cut to 10 and read from
    // source offset 140.
    const int n = static_cast<int>(std::min<long long>(count, left));

    int delivered = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_source->setPosition(m_start + m_position))
            return 0;
        delivered = m_source->read(buffer, n);
    }
    // Advances only by what arrived, so the next read resumes at the first missing byte.
    if (delivered > 0)
        m_position += delivered;
    return std::max(0, delivered);
}

bool MappedInputStream::setPosition(long long position)
{
    if (position < 0)
        return false;
    m_position = position;
    return true;
}

long long MappedInputStream::getLength()
{
    return std::max(0LL, m_end - m_start);
}

void MappedInputStream::close()
{
    m_source->close();
}
} // namespace velmor::files
