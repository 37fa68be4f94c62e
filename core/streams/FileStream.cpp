#include "core/streams/FileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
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

bool createWith(const std::string& path, const char* mode)
{
    std::FILE* handle = std::fopen(path.c_str(), mode);
    if (handle == nullptr)
        return false;
    return std::fclose(handle) == 0;
}
} // namespace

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
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), m_handle));
}

int FileStream::write(const void* data, int count)
{
    if (m_handle == nullptr || count <= 0)
        return 0;
    const auto written = std::fwrite(data, 1, static_cast<size_t>(count), m_handle);
    if (written != static_cast<size_t>(count))
        fail();
    if (m_writeBehind > 0)
        writeBehind();
    return static_cast<int>(written);
}

void FileStream::writeBehind()
{
    const off_t position = ::ftello(m_handle);
    if (position < 0 || position - m_handedToDisk < m_writeBehind)
        return;
    if (std::fflush(m_handle) != 0)
    {
        fail();
        return;
    }
    // Only starts the writing; errors show at the final sync.
    ::sync_file_range(::fileno(m_handle), m_handedToDisk, position - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
    m_handedToDisk = position;
}

void FileStream::flush()
{
    if (m_handle != nullptr && std::fflush(m_handle) != 0)
        fail();
}

bool FileStream::setPosition(long long position)
{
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
    return static_cast<long long>(status.st_size);
}

void FileStream::close()
{
    if (m_handle == nullptr)
        return;
    if (std::fclose(m_handle) != 0)
        fail();
    m_handle = nullptr;
}

void FileStream::fail()
{
    if (!m_failed)
        m_failureCode = errno != 0 ? errno : EIO;
    m_failed = true;
}

bool FileStream::sync()
{
    if (m_handle == nullptr)
        return false;
    if (std::fflush(m_handle) != 0 || ::fsync(::fileno(m_handle)) != 0)
        fail();
    return !m_failed;
}
} // namespace velmor::files
