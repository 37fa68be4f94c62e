/*
 * Builds paths by joining text and creates temporary files that no other caller already holds.
 * getChild and getSystemFolder only compose strings around SystemFolders, while
 * createTemporaryFile tries generated names until an exclusive open succeeds.
 */
#include "core/files/File.h"

#include "core/files/SystemFolders.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace velmor::files
{
File File::getChild(const std::string& name) const
{
    // The parts are joined as they are: "/a/" and "b" give "/a//b", which opens the same file as
    // "/a/b" but differs under operator==.
    return File(m_path + "/" + name);
}

File File::getSystemFolder(SystemFolderID)
{
    return File(SystemFolders::getCacheFolder() + "/");
}

File File::createTemporaryFile(const File& folder, const std::string& prefix)
{
    // A name nobody can guess, and exclusive creation, so that no other process can
    // plant a file or a link under the name we are about to use.
    static std::atomic<unsigned long long> counter{0};
    // One generator per thread, because mt19937_64 may not be shared without a lock.
    thread_local std::mt19937_64 random{std::random_device{}()};

    std::string base = folder.getPath();
    if (base.empty() || base.back() != '/')
        base += "/";

    int lastError = 0;
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const auto now =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const unsigned long long n =
            (static_cast<unsigned long long>(now) * 1000ULL + counter.fetch_add(1)) ^ (random() & 0x7fffffffffffULL);
        const std::string name = base + prefix + std::to_string(n & 0x7fffffffffffffffULL) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ::close(fd);
            return File(name);
        }
        // Only a name already taken is worth another try. Any other error, such as a missing
        // folder, ends the loop at once and supplies the exception's text.
        lastError = errno;
        if (lastError != EEXIST)
            break;
    }
    throw std::runtime_error("Unable to create a temporary file in " + folder.getPath() + ": " +
                             std::strerror(lastError));
}
} // namespace velmor::files
