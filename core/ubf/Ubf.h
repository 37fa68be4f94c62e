#pragma once

#include "core/ubf/UUID.h"

#include <array>

namespace velmor::files::ubf
{
/** The four bytes every UBF stream starts with. */
inline constexpr std::array<char, 4> header{'U', 'B', 'R', 'F'};

/** The type of every object list. */
inline constexpr UUID objectListId{0x3CD5023F, 0xE5D9, 0x4576, {0x90, 0x1F, 0x92, 0x11, 0xE7, 0x7F, 0x72, 0x73}};

/** Bytes before an object's content: the 16-byte type and the 64-bit length. */
inline constexpr long long objectHeaderSize = 24;

/** Bytes before a list's elements: the 16-byte element type and the 32-bit count. */
inline constexpr long long listHeaderSize = 20;
} // namespace velmor::files::ubf
