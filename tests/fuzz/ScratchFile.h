#pragma once

// A scratch file in the caches folder for a fuzz target that reads and writes real paths,
// removed when the target exits so that runs leave nothing behind.
#include "core/files/File.h"

#include <cstdio>

namespace zelvane::test
{
class ScratchFile
{
public:
    explicit ScratchFile(const char* prefix)
        : m_file(velmor::files::File::createTemporaryFile(
              velmor::files::File::getSystemFolder(velmor::files::File::SystemFolderID::caches), prefix))
    {
    }
    ~ScratchFile() { std::remove(m_file.getPath().c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    operator const velmor::files::File&() const { return m_file; }

private:
    velmor::files::File m_file;
};
} // namespace zelvane::test
