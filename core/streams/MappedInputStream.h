#pragma once

#include "core/streams/InputStream.h"

#include <memory>
#include <mutex>

namespace velmor::files
{
/** A read-only window [start, end) onto a shared source. Windows onto one source share a
    mutex so that the seek and read on the source stay together. */
class MappedInputStream : public InputStream
{
public:
    MappedInputStream(std::shared_ptr<BinaryInputStream> source, long long start, long long end,
                      std::mutex& sharedMutex);
    /** A window that locks only itself. */
    MappedInputStream(std::shared_ptr<BinaryInputStream> source, long long start, long long end);

    /** Reads stop at the window end. */
    int read(void* buffer, int count) override;
    /** Refuses negative positions; a position past the end reads nothing. */
    bool setPosition(long long position) override;
    long long getPosition() override { return m_position; }
    long long getLength() override;
    bool canSeek() override { return true; }
    /** Closes the source, and with it every window onto it. */
    void close() override;

private:
    std::mutex m_ownMutex;
    std::mutex& m_mutex;
    std::shared_ptr<BinaryInputStream> m_source;
    long long m_start;
    long long m_end;
    long long m_position = 0;
};
} // namespace velmor::files
