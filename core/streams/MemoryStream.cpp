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
    // Positions within a kilobyte of the limit are refused, so that the end always fits.
    constexpr long long headroom = 1024;
    if (m_position > std::numeric_limits<long long>::max() - count - headroom)
        return 0;
    const auto position = static_cast<size_t>(m_position);
    const auto n = static_cast<size_t>(count);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The zeros of an earlier seek are stored once data follows them.
    if (position > m_buffer.size())
        m_buffer.resize(position, 0);
    const size_t overwritten = std::min(n, m_buffer.size() - position);
    if (overwritten > 0)
        std::memcpy(m_buffer.data() + position, bytes, overwritten);
    // Appended bytes are copied once, without zeroing their room first: a state of megabytes is
    // written on every undo step.
    m_buffer.insert(m_buffer.end(), bytes + overwritten, bytes + n);
    m_position += count;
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
