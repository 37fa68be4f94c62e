#pragma once

#include "core/streams/InputStream.h"
#include "core/streams/OutputStream.h"

#include <cstdint>
#include <vector>

namespace velmor::files
{
/** A growable byte buffer; reading and writing share one position. */
class MemoryStream : public OutputStream, public InputStream
{
public:
    MemoryStream() = default;

    int write(const void* data, int count) override;
    int read(void* buffer, int count) override;
    /** Seeking past the end extends the stream with zero bytes. The zeros are not stored
        until written over, so a position taken from a damaged file costs no memory. Negative
        positions are refused. */
    bool setPosition(long long position) override;
    long long getPosition() override { return m_position; }
    long long getLength() override { return m_length; }
    bool canSeek() override { return true; }
    void flush() override {}
    void close() override {}

private:
    std::vector<uint8_t> m_buffer;
    long long m_position = 0;
    long long m_length = 0;
};
} // namespace velmor::files
