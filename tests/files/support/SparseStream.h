/*
 * Keeps a 64-bit position and length but stores only the bytes of small writes, in a map ordered
 * by file offset, so memory use does not grow with the sample data. Reads and writes share the one
 * position, so a writer that goes back to patch a size field must seek forward again before it
 * continues. The at functions look into the map without moving that position.
 */
#pragma once

#include "core/streams/InputStream.h"
#include "core/streams/OutputStream.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace zelvane::test
{
/** A stream for files of several GiB: writes of up to 4 KiB (headers, metadata, size fields)
    are kept, larger ones (sample blocks) only move the position. Unkept bytes read as zeros. */
class SparseStream : public velmor::files::InputStream, public velmor::files::OutputStream
{
public:
    int write(const void* data, int count) override
    {
        if (count <= 4096)
        {
            const auto* bytes = static_cast<const unsigned char*>(data);
            for (int i = 0; i < count; ++i)
                m_bytes[m_position + i] = bytes[i];
        }
        m_position += count;
        m_length = std::max(m_length, m_position);
        return count;
    }
    int read(void* buffer, int count) override
    {
        // With length 100 and position 90, a request for 50 bytes gives 10; at the end it gives 0.
        const long long n = std::max(0LL, std::min<long long>(count, m_length - m_position));
        auto* out = static_cast<unsigned char*>(buffer);
        std::memset(out, 0, static_cast<size_t>(n));
        // Starting at the first kept byte in range makes the cost depend on the kept bytes, not on
        // the gaps.
        for (auto it = m_bytes.lower_bound(m_position); it != m_bytes.end() && it->first < m_position + n; ++it)
            out[it->first - m_position] = it->second;
        m_position += n;
        return static_cast<int>(n);
    }
    bool setPosition(long long position) override
    {
        if (position < 0)
            return false;
        m_position = position;
        // Seeking past the end extends the stream at once, and the gap reads as zeros.
        m_length = std::max(m_length, m_position);
        return true;
    }
    long long getPosition() override { return m_position; }
    long long getLength() override { return m_length; }
    bool canSeek() override { return true; }
    void flush() override {}
    void close() override {}

    unsigned char at(long long position) const
    {
        const auto it = m_bytes.find(position);
        return it == m_bytes.end() ? 0 : it->second;
    }
    uint32_t u32At(long long position) const
    {
        return static_cast<uint32_t>(at(position)) | static_cast<uint32_t>(at(position + 1)) << 8 |
               static_cast<uint32_t>(at(position + 2)) << 16 | static_cast<uint32_t>(at(position + 3)) << 24;
    }
    uint64_t u64At(long long position) const
    {
        return static_cast<uint64_t>(u32At(position)) | static_cast<uint64_t>(u32At(position + 4)) << 32;
    }

private:
    std::map<long long, unsigned char> m_bytes;
    long long m_position = 0;
    long long m_length = 0;
};
} // namespace zelvane::test
