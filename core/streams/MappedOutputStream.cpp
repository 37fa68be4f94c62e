/*
 * Writes through to a shared target at a fixed offset. The window keeps its own position and seeks
 * the target before each write, so other windows with the same mutex may move the target in
 * between.
 */
#include "core/streams/MappedOutputStream.h"

namespace velmor::files
{
MappedOutputStream::MappedOutputStream(std::shared_ptr<BinaryOutputStream> target, long long offset,
                                       std::mutex& sharedMutex)
    : m_mutex(sharedMutex), m_target(std::move(target)), m_offset(offset)
{
}

MappedOutputStream::MappedOutputStream(std::shared_ptr<BinaryOutputStream> target, long long offset)
    : m_mutex(m_ownMutex), m_target(std::move(target)), m_offset(offset)
{
}

int MappedOutputStream::write(const void* data, int count)
{
    int accepted = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_target->setPosition(m_offset + m_position))
            return 0;
        accepted = m_target->write(data, count);
    }
    // If 30 of 50 bytes are accepted, the position moves by 30; a failed write leaves it where it
    // was.
    if (accepted > 0)
        m_position += accepted;
    return accepted > 0 ? accepted : 0;
}

bool MappedOutputStream::setPosition(long long position)
{
    if (position < 0)
        return false;
    m_position = position;
    // write() seeks again anyway; seeking here tells the caller at once whether the target accepts
    // the offset.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target->setPosition(m_offset + position);
}

void MappedOutputStream::close()
{
    m_target->close();
}
} // namespace velmor::files
