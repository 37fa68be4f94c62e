/*
 * Builds the new content in a temporary file beside the target and swaps it in with a rename. The
 * constructor creates and opens that file, callers write through the shared stream, and commit()
 * then syncs, sets permissions, closes, renames and syncs the folder, in that order. A failure up
 * to the rename ends in discard(), and m_done keeps the temporary file from being handled twice.
 */
#include "core/streams/AtomicFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::files
{
namespace
{
constexpr long long writeBehindBytes = 8 << 20;

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x". The temporary file must share
// the target's folder because a rename cannot cross file systems.
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// umask() can be read only by setting it, which would briefly affect other threads, so the value
// comes from procfs, in octal.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// The temporary file is private (0600); the saved file keeps the old one's permissions, or
// gets those a plain create would have given it.
mode_t modeForTarget(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) == 0)
        return status.st_mode & 07777;
    // With a umask of 022 this gives 0644.
    return 0666 & ~currentUmask();
}

void syncFolder(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0)
    {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}
} // namespace

AtomicFileWriter::AtomicFileWriter(const File& target)
    : m_target(target), m_temporary(File::createTemporaryFile(File(folderOf(target.getPath())), ".save-")),
      m_stream(std::make_shared<FileStream>())
{
    if (!m_stream->open(m_temporary, FileStream::FileAccess::ReadWrite, FileStream::FileOpenMode::OpenExisting))
    {
        ::unlink(m_temporary.getPath().c_str());
        // A throwing constructor gets no destructor call, so the file is removed before this.
        throw std::runtime_error("Unable to open " + m_temporary.getPath());
    }
    // The commit syncs the whole file: writing it out as it grows keeps that wait short.
    m_stream->setWriteBehind(writeBehindBytes);
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (!m_done)
        discard();
}

void AtomicFileWriter::discard()
{
    // Harmless after commit() has closed the stream: closing without a handle does nothing.
    m_stream->close();
    ::unlink(m_temporary.getPath().c_str());
    m_done = true;
}

bool AtomicFileWriter::commit()
{
    if (m_done)
    {
        m_error = "The file has already been committed or discarded";
        return false;
    }
    m_error.clear();

    // Syncing before the rename keeps the target's name from pointing at content that is not yet
    // on disk.
    if (!m_stream->sync())
    {
        m_error = std::strerror(m_stream->getFailureCode());
        discard();
        return false;
    }
    if (::chmod(m_temporary.getPath().c_str(), modeForTarget(m_target.getPath())) != 0)
    {
        // Read before discard(), whose own calls may change errno.
        m_error = std::strerror(errno);
        discard();
        return false;
    }
    m_stream->close();
    if (m_stream->hasFailed())
    {
        m_error = std::strerror(m_stream->getFailureCode());
        discard();
        return false;
    }
    if (std::rename(m_temporary.getPath().c_str(), m_target.getPath().c_str()) != 0)
    {
        m_error = std::strerror(errno);
        discard();
        return false;
    }
    // The temporary name is gone now, so the destructor must not unlink it.
    m_done = true;
    syncFolder(folderOf(m_target.getPath()));
    return true;
}
} // namespace velmor::files
