#include "core/streams/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmor::files
{
int MemoryStream::write(const void* data, int count)
{
    if (count <= 0)
        return 0;
    if (m_position > std::numeric_limits<long long>::max() - count - m_growthReserve)
        return 0;
    const long long end = m_position + count;
    if (end > static_cast<long long>(m_buffer.size()))
        m_buffer.resize(static_cast<size_t>(end + m_growthReserve), 0);
    std::memcpy(m_buffer.data() + m_position, data, static_cast<size_t>(count));
    m_position = end;
    m_length = std::max(m_length, m_position);
    return count;
}

int MemoryStream::read(void* buffer, int count)
{
    if (count <= 0)
        return 0;
    const long long n = std::min<long long>(count, std::max<long long>(0, m_length - m_position));
    if (n <= 0)
        return 0;
    // Bytes between the stored buffer and the length are the zeros of an earlier seek.
    const long long stored = std::clamp<long long>(static_cast<long long>(m_buffer.size()) - m_position, 0, n);
    auto* out = static_cast<uint8_t*>(buffer);
    if (stored > 0)
        std::memcpy(out, m_buffer.data() + m_position, static_cast<size_t>(stored));
    std::memset(out + stored, 0, static_cast<size_t>(n - stored));
    m_position += n;
    return static_cast<int>(n);
}

bool MemoryStream::setPosition(long long position)
{
    if (position < 0)
        return false;
    m_length = std::max(m_length, position);
    m_position = position;
    return true;
}
} // namespace velmor::files
