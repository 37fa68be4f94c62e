/*
 * Builds chunk ids at compile time in the byte order in which they stand in the file, so that an
 * id read from disk can be compared byte for byte with a constant. The GUID constants all go
 * through makeGuid(), which takes the groups of a GUID as they are usually written.
 */
#pragma once

#include <array>
#include <cstring>

namespace velmor::riff::wave64_guids
{
/** A chunk id as its 16 bytes stand in the file (first three groups little-endian). */
using Guid = std::array<unsigned char, 16>;

// The first three groups are split lowest byte first, the last eight bytes highest byte first. For
// Riff, 0x66666972 becomes 72 69 66 66, 0x912E becomes 2E 91, and the last group keeps its written
// order, A5 D6 28 DB 04 C1 00 00.
inline constexpr Guid makeGuid(unsigned a, unsigned short b, unsigned short c, unsigned long long d)
{
    return {
        static_cast<unsigned char>(a),       static_cast<unsigned char>(a >> 8),  static_cast<unsigned char>(a >> 16),
        static_cast<unsigned char>(a >> 24), static_cast<unsigned char>(b),       static_cast<unsigned char>(b >> 8),
        static_cast<unsigned char>(c),       static_cast<unsigned char>(c >> 8),  static_cast<unsigned char>(d >> 56),
        static_cast<unsigned char>(d >> 48), static_cast<unsigned char>(d >> 40), static_cast<unsigned char>(d >> 32),
        static_cast<unsigned char>(d >> 24), static_cast<unsigned char>(d >> 16), static_cast<unsigned char>(d >> 8),
        static_cast<unsigned char>(d)};
}

inline constexpr Guid Riff = makeGuid(0x66666972, 0x912E, 0x11CF, 0xA5D628DB04C10000ULL);
inline constexpr Guid List = makeGuid(0x7473696C, 0x912F, 0x11CF, 0xA5D628DB04C10000ULL);
inline constexpr Guid Wave = makeGuid(0x65766177, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8AULL);
inline constexpr Guid Fmt = makeGuid(0x20746D66, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8AULL);
inline constexpr Guid Fact = makeGuid(0x74636166, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8AULL);
inline constexpr Guid Data = makeGuid(0x61746164, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8AULL);
inline constexpr Guid Levl = makeGuid(0x6C76656C, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8AULL);
inline constexpr Guid Junk = makeGuid(0x6B6E756A, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8AULL);
inline constexpr Guid Bext = makeGuid(0x74786562, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8AULL);
inline constexpr Guid Marker = makeGuid(0xABF76256, 0x392D, 0x11D2, 0x86C700C04F8EDB8AULL);
inline constexpr Guid SummaryList = makeGuid(0x925F94BC, 0x525A, 0x11D2, 0x86DC00C04F8EDB8AULL);

/** The size of a chunk header: GUID and 64-bit size. */
inline constexpr unsigned long long headerSize = 24;
} // namespace velmor::riff::wave64_guids
