#pragma once

#include "core/files/File.h"
#include "core/streams/InputStream.h"
#include "core/streams/OutputStream.h"

namespace velmor::audio
{
/** A temporary file read and written at explicit positions without a user-space buffer: a
    write has reached the system (or failed) when it returns, so no failure can surface later
    in another region's write. The position is shared; callers pair setPosition with read or
    write under their own mutex. */
class TemporaryFileStream : public files::InputStream, public files::OutputStream
{
public:
    /** Opens an existing file for reading and writing, never through a link. Throws
        std::invalid_argument "Invalid file name" when that fails. */
    explicit TemporaryFileStream(const files::File& file);
    ~TemporaryFileStream() override;
    TemporaryFileStream(const TemporaryFileStream&) = delete;
    TemporaryFileStream& operator=(const TemporaryFileStream&) = delete;

    int read(void* buffer, int count) override;
    /** Writes all bytes or reports how many reached the file; a short count records the
        system's error. */
    int write(const void* data, int count) override;
    void flush() override {}
    bool setPosition(long long position) override;
    long long getPosition() override { return m_position; }
    long long getLength() override;
    bool canSeek() override { return true; }
    void close() override;

    /** The errno of the last failed write, 0 when none failed. */
    int getLastError() const { return m_lastError; }

    /** Writes fail with ENOSPC while they would leave less than this many bytes free on the
        file's volume, so that a long import stops before the disk is full (the system and the
        clip's recovery file still need room). Free space is looked at every few megabytes. */
    static void setFreeSpaceReserve(long long bytes);
    static long long getFreeSpaceReserve();

private:
    /** False when count more bytes would eat into the reserve. */
    bool leavesReserve(int count);

    int m_descriptor = -1;
    // Bytes written since free space was last looked at; the first write looks.
    long long m_uncheckedBytes = -1;
    long long m_position = 0;
    int m_lastError = 0;
};
} // namespace velmor::audio
