#pragma once

#include "core/streams/MemoryStream.h"

#include <vector>

namespace velmor
{
/** The whole content of a memory stream, whatever its position, which is kept. */
inline std::vector<char> contentOf(files::MemoryStream& stream)
{
    std::vector<char> bytes(static_cast<size_t>(stream.getLength()));
    const long long position = stream.getPosition();
    stream.setPosition(0);
    if (!bytes.empty())
        stream.read(bytes.data(), static_cast<int>(bytes.size()));
    stream.setPosition(position);
    return bytes;
}
} // namespace velmor
