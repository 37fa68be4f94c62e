/*
 * Assembles unsigned integers from single bytes by shifting, so the pointer needs no alignment.
 * The u functions take the lowest byte first, the be functions the highest. No length is checked:
 * the caller must have 2, 4 or 8 readable bytes at p.
 */
#pragma once

#include <cstdint>

namespace velmor::files::bytes
{
/** Reads of fixed-size fields from a chunk's bytes, whatever the host's byte order. */
inline uint16_t u16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t u32(const unsigned char* p)
{
    // Each byte is widened first, because one of 0x80 or more shifted by 24 does not fit a signed
    // int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t u64(const unsigned char* p)
{
    return static_cast<uint64_t>(u32(p)) | static_cast<uint64_t>(u32(p + 4)) << 32;
}

inline uint16_t be16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t be32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
} // namespace velmor::files::bytes
