#pragma once

#include "core/files/File.h"
#include "core/streams/InputStream.h"
#include "core/streams/OutputStream.h"

#include <cstdio>
#include <memory>

namespace velmor::files
{
/** A stream on a file; reading and writing share one position. */
class FileStream : public InputStream, public OutputStream
{
public:
    enum class FileAccess
    {
        Read = 0,
        Write = 1,
        ReadWrite = 2
    };

    enum class FileOpenMode
    {
        OpenExisting = 0,
        OpenAlways = 1,
        CreateAlways = 2
    };

    /** A closed stream; call open() and test its result. */
    FileStream();
    /** Opens the file; throws std::invalid_argument "Invalid file name" when that fails. */
    FileStream(const File& file, FileAccess access, FileOpenMode mode);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool open(const File& file, FileAccess access, FileOpenMode mode);
    bool isOpen() const { return m_handle != nullptr; }

    int read(void* buffer, int count) override;
    int write(const void* data, int count) override;
    void flush() override;
    bool setPosition(long long position) override;
    long long getPosition() override;
    /** The size the system reports; bytes still in the write buffer count only after flush(). */
    long long getLength() override;
    bool canSeek() override { return true; }
    void close() override;

    /** Flushes and asks the system to put the bytes on the disk; false on failure. */
    bool sync();
    /** For a file that will be synced at the end: each time this many more bytes have been
        written, a thread of the stream syncs the file, so that the disk works while the bytes
        are made and the final sync waits only for the last of them. 0 (the default) leaves the
        writing to the system. A failure of those syncs is reported by sync(). */
    void setWriteBehind(long long bytes) { m_writeBehind = bytes; }

    /** True once a write, flush, seek, sync or close has failed since the last open. Writers
        that ignore counts rely on this to tell a complete file from a damaged one. */
    bool hasFailed() const { return m_failed; }
    /** The errno of the first failure, 0 when nothing failed. */
    int getFailureCode() const { return m_failureCode; }

private:
    void fail();

    void writeBehind();
    /** Ends the background syncing; records its failure. */
    void stopWriteBehind();

    class BackgroundSync;

    std::FILE* m_handle = nullptr;
    bool m_failed = false;
    int m_failureCode = 0;
    long long m_writeBehind = 0;
    long long m_handedToDisk = 0; // bytes before this offset have been handed over
    std::unique_ptr<BackgroundSync> m_backgroundSync;
};
} // namespace velmor::files
