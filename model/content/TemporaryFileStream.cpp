/*
 * Reads and writes one file with pread and pwrite at a position kept in the object, not in the
 * descriptor. Before each write leavesReserve decides whether the volume has room, asking the
 * system only after about 4 MiB and otherwise just counting. Failures show as short counts, with
 * the write error kept for getLastError; only opening throws. The reserve is shared by all
 * streams, while position and counters belong to one stream and have no lock.
 */
#include "model/content/TemporaryFileStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace velmor::audio
{
namespace
{
std::atomic<long long> freeSpaceReserve{64LL << 20};
// Between two looks at least the reserve less this stays free.
constexpr long long freeSpaceCheckInterval = 4LL << 20;
} // namespace

void TemporaryFileStream::setFreeSpaceReserve(long long bytes)
{
    // A negative value becomes 0, since leavesReserve casts the reserve to unsigned, where it
    // would turn into a huge number.
    freeSpaceReserve.store(std::max(0LL, bytes));
}

long long TemporaryFileStream::getFreeSpaceReserve()
{
    return freeSpaceReserve.load();
}

bool TemporaryFileStream::leavesReserve(int count)
{
    // With writes of 522144 bytes the first one looks, the next seven bring the count to 4177152,
    // and the ninth would pass 4194304 and so looks again.
    if (m_uncheckedBytes >= 0 && m_uncheckedBytes + count <= freeSpaceCheckInterval)
    {
        m_uncheckedBytes += count;
        return true;
    }
    struct statvfs volume
    {
    };
    // If the volume cannot be queried the write goes ahead, and a full disk then shows in pwrite
    // itself.
    if (::fstatvfs(m_descriptor, &volume) == 0)
    {
        const auto available = static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize;
        if (available < static_cast<unsigned long long>(freeSpaceReserve.load()) + static_cast<unsigned>(count))
            return false;
    }
    m_uncheckedBytes = count;
    return true;
}
TemporaryFileStream::TemporaryFileStream(const files::File& file)
{
    // Without O_CREAT a missing file is an error, and O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    m_descriptor = ::open(file.getPath().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (m_descriptor < 0)
        throw std::invalid_argument("Invalid file name");
}

TemporaryFileStream::~TemporaryFileStream()
{
    close();
}

int TemporaryFileStream::read(void* buffer, int count)
{
    if (m_descriptor < 0 || count <= 0)
        return 0;
    auto* out = static_cast<char*>(buffer);
    int done = 0;
    while (done < count)
    {
        const ssize_t n = ::pread(m_descriptor, out + done, static_cast<size_t>(count - done), m_position);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and a read error both end the loop, and the caller sees only the short
        // count.
        if (n <= 0)
            break;
        done += static_cast<int>(n);
        m_position += n;
    }
    return done;
}

int TemporaryFileStream::write(const void* data, int count)
{
    if (m_descriptor < 0 || count <= 0)
        return 0;
    if (!leavesReserve(count))
    {
        // Reported like a full disk, so callers need no separate case for the reserve.
        m_lastError = ENOSPC;
        return 0;
    }
    const auto* in = static_cast<const char*>(data);
    int done = 0;
    while (done < count)
    {
        const ssize_t n = ::pwrite(m_descriptor, in + done, static_cast<size_t>(count - done), m_position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A full disk shows as a short write first and ENOSPC (or EFBIG) on the retry.
            m_lastError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<int>(n);
        // Advances with each partial write, so after a failure the position stands just behind the
        // last byte stored.
        m_position += n;
    }
    return done;
}

bool TemporaryFileStream::setPosition(long long position)
{
    if (m_descriptor < 0 || position < 0)
        return false;
    m_position = position;
    return true;
}

long long TemporaryFileStream::getLength()
{
    struct stat status
    {
    };
    if (m_descriptor < 0 || ::fstat(m_descriptor, &status) != 0)
        return 0;
    return static_cast<long long>(status.st_size);
}

void TemporaryFileStream::close()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    // With -1 a second close does nothing, and later reads and writes return 0.
    m_descriptor = -1;
}
} // namespace velmor::audio
