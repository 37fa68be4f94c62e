#pragma once

#include <cstring>

namespace velmor::aiff
{
/** A four-character AIFF chunk id, as it stands in the file. */
struct ChunkSpecifier
{
    constexpr ChunkSpecifier(const char (&id)[5]) : chars{id[0], id[1], id[2], id[3]} {}

    bool matches(const unsigned char* bytes) const { return std::memcmp(bytes, chars, 4) == 0; }

    char chars[4];
};

/** The application signature of the "APPL" chunk that carries our own metadata. */
inline constexpr ChunkSpecifier applicationSignature("ZLVN");
} // namespace velmor::aiff
