#pragma once

// Streams over a fuzz input: from a real file, the path users take (seeking past the end
// leaves the length alone), and from memory, where seeking past the end grows the stream.
#include "core/streams/FileStream.h"
#include "core/streams/MemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace zelvane::fuzz
{
// A new file with a random name per input, removed as soon as it is open for reading, so that
// nothing is left behind when a run stops.
inline std::shared_ptr<velmor::files::InputStream> fileStream(const uint8_t* data, size_t size)
{
    using velmor::files::FileStream;
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/zelvane-fuzz-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        std::abort();
    close(fd);
    const velmor::files::File file(name);
    {
        FileStream out(file, FileStream::FileAccess::Write, FileStream::FileOpenMode::CreateAlways);
        if (size > 0 && out.write(data, static_cast<int>(size)) != static_cast<int>(size))
            std::abort();
    }
    auto stream =
        std::make_shared<FileStream>(file, FileStream::FileAccess::Read, FileStream::FileOpenMode::OpenExisting);
    std::remove(name.c_str());
    return stream;
}

inline std::shared_ptr<velmor::files::InputStream> memoryStream(const uint8_t* data, size_t size)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (size > 0)
        stream->write(data, static_cast<int>(size));
    stream->setPosition(0);
    return stream;
}
} // namespace zelvane::fuzz
