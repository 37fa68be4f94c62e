/*
 * Wraps a stdio handle as a seekable byte stream and remembers the first recorded failure until
 * the next open(). With write-behind on, write() passes the data to the system whenever enough has
 * gathered and asks a helper thread to sync it, which leaves less for the final sync() to wait
 * for. The helper uses the handle's descriptor, so sync() and close() both stop it and take over
 * its error before they go on.
 */
#include "core/streams/FileStream.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmor::files
{
namespace
{
bool exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// Mode "ab" creates a missing file and leaves existing content alone; "wb" also empties an
// existing file.
bool createWith(const std::string& path, const char* mode)
{
    std::FILE* handle = std::fopen(path.c_str(), mode);
    if (handle == nullptr)
        return false;
    return std::fclose(handle) == 0;
}
} // namespace

/** Syncs one descriptor on its own thread whenever asked, one sync at a time; requests that
    arrive during a sync are served by one more. */
class FileStream::BackgroundSync
{
public:
    explicit BackgroundSync(int descriptor) : m_descriptor(descriptor), m_thread([this] { run(); }) {}
    ~BackgroundSync() { stop(); }
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    void request()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A flag rather than a count: three requests made during one sync lead to a single
            // further sync.
            m_requested = true;
        }
        m_wake.notify_one();
    }

    /** Waits for a running sync and ends the thread; the errno of the first failed sync, or 0. */
    int stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        // The destructor calls stop() again after an explicit stop(); joinable() makes the second
        // call skip the join. Once joined, the thread can no longer change m_failureCode, so it is
        // read without the lock.
        if (m_thread.joinable())
            m_thread.join();
        return m_failureCode;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            // The condition also catches a request made before the wait began, whose notification
            // would otherwise be missed.
            m_wake.wait(lock, [this] { return m_requested || m_stopping; });
            // Stopping wins over a pending request, which is dropped; FileStream::sync() does its
            // own fsync afterwards.
            if (m_stopping)
                return;
            m_requested = false;
            // Released during the sync so that request(), called from write(), does not wait for
            // the disk.
            lock.unlock();
            // The system reports a write-back error to one sync of a descriptor only: an error
            // seen here must reach the final sync's caller through us.
            const int result = ::fdatasync(m_descriptor);
            const int code = result != 0 ? (errno != 0 ? errno : EIO) : 0;
            lock.lock();
            if (code != 0 && m_failureCode == 0)
                m_failureCode = code;
        }
    }

    const int m_descriptor;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    int m_failureCode = 0;
    // Declared last so that the members run() uses are initialised before the thread starts.
    std::thread m_thread;
};

FileStream::FileStream() = default;

FileStream::FileStream(const File& file, FileAccess access, FileOpenMode mode)
{
    if (!open(file, access, mode))
        throw std::invalid_argument("Invalid file name");
}

FileStream::~FileStream()
{
    close();
}

bool FileStream::open(const File& file, FileAccess access, FileOpenMode mode)
{
    close();
    // This also clears a failure of the close above, so a caller interested in the previous file
    // must ask before reopening.
    m_failed = false;
    m_failureCode = 0;
    m_handedToDisk = 0;

    const std::string& path = file.getPath();
    const char* modeText = nullptr;
    switch (access)
    {
    case FileAccess::Read:
    case FileAccess::ReadWrite:
    {
        // "rb+" does not create a file, so the modes that allow a missing one create it first.
        const char* openText = access == FileAccess::Read ? "rb" : "rb+";
        if (mode == FileOpenMode::OpenExisting)
        {
            if (!exists(path))
                return false;
        }
        else if (mode == FileOpenMode::OpenAlways)
        {
            if (!exists(path) && !createWith(path, "ab"))
                return false;
        }
        else if (mode == FileOpenMode::CreateAlways)
        {
            if (!createWith(path, "wb"))
                return false;
        }
        else
        {
            return false;
        }
        modeText = openText;
        break;
    }
    case FileAccess::Write:
        if (mode == FileOpenMode::OpenExisting && !exists(path))
            return false;
        if (mode != FileOpenMode::OpenExisting && mode != FileOpenMode::OpenAlways &&
            mode != FileOpenMode::CreateAlways)
            return false;
        // Write access empties the file in each accepted mode; OpenExisting only adds that it must
        // be there. ReadWrite with OpenExisting or OpenAlways keeps the content.
        modeText = "wb";
        break;
    }
    if (modeText == nullptr)
        return false;

    m_handle = std::fopen(path.c_str(), modeText);
    return m_handle != nullptr;
}

int FileStream::read(void* buffer, int count)
{
    if (m_handle == nullptr || count <= 0)
        return 0;
    // A short count can mean the end of the file or a read error; neither is recorded as a
    // failure.
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), m_handle));
}

int FileStream::write(const void* data, int count)
{
    if (m_handle == nullptr || count <= 0)
        return 0;
    const auto written = std::fwrite(data, 1, static_cast<size_t>(count), m_handle);
    // A full count means only that stdio took the bytes: a full disk may first show at a later
    // flush, sync or close.
    if (written != static_cast<size_t>(count))
        fail();
    if (m_writeBehind > 0)
        writeBehind();
    return static_cast<int>(written);
}

void FileStream::writeBehind()
{
    const off_t position = ::ftello(m_handle);
    // With a threshold of 8 MiB and writes of 1 MiB, requests go out at positions 8 MiB, 16 MiB
    // and so on. After a seek backwards nothing is requested until the position is a threshold
    // past the last mark.
    if (position < 0 || position - m_handedToDisk < m_writeBehind)
        return;
    // The helper's fdatasync sees only what the system holds, so the stdio buffer has to be
    // emptied first.
    if (std::fflush(m_handle) != 0)
    {
        fail();
        return;
    }
    // Created at the first request, so files below the threshold never start a thread.
    if (!m_backgroundSync)
        m_backgroundSync = std::make_unique<BackgroundSync>(::fileno(m_handle));
    m_backgroundSync->request();
    m_handedToDisk = position;
}

void FileStream::stopWriteBehind()
{
    if (!m_backgroundSync)
        return;
    const int code = m_backgroundSync->stop();
    m_backgroundSync.reset();
    if (code != 0)
    {
        // fail() takes its code from errno, so the helper's code is put there.
        errno = code;
        fail();
    }
}

void FileStream::flush()
{
    if (m_handle != nullptr && std::fflush(m_handle) != 0)
        fail();
}

bool FileStream::setPosition(long long position)
{
    // A refused position counts as a failure of the stream, so a later sync() returns false.
    if (m_handle == nullptr || position < 0 || ::fseeko(m_handle, static_cast<off_t>(position), SEEK_SET) != 0)
    {
        fail();
        return false;
    }
    return true;
}

long long FileStream::getPosition()
{
    if (m_handle == nullptr)
        return 0;
    const off_t position = ::ftello(m_handle);
    return position < 0 ? 0 : static_cast<long long>(position);
}

long long FileStream::getLength()
{
    struct stat status;
    if (m_handle == nullptr || ::fstat(::fileno(m_handle), &status) != 0)
        return 0;
    // Bytes still in the stdio buffer are not counted until they are flushed.
    return static_cast<long long>(status.st_size);
}

void FileStream::close()
{
    if (m_handle == nullptr)
        return;
    // The descriptor must outlive the thread that syncs it.
    stopWriteBehind();
    // fclose writes out what is still buffered, so it can fail. The handle is unusable either way
    // and is cleared regardless.
    if (std::fclose(m_handle) != 0)
        fail();
    m_handle = nullptr;
}

void FileStream::fail()
{
    // Only the first failure sets the code, so follow-up errors do not hide the cause.
    if (!m_failed)
        m_failureCode = errno != 0 ? errno : EIO;
    m_failed = true;
}

bool FileStream::sync()
{
    if (m_handle == nullptr)
        return false;
    stopWriteBehind();
    if (std::fflush(m_handle) != 0 || ::fsync(::fileno(m_handle)) != 0)
        fail();
    // Covers the time since open(): an earlier short write makes this false even when the fsync
    // succeeds.
    return !m_failed;
}
} // namespace velmor::files
