#pragma once

#include "files/metadata/MetadataIds.h"

#include <cstdint>

namespace velmor::files::riff_tags
{
/** Format tags of the "fmt " chunk, shared by WAV and Wave64. */
constexpr std::uint16_t tagPcm = 1;
constexpr std::uint16_t tagIeeeFloat = 3;
constexpr std::uint16_t tagExtensible = 0xFFFE;

/** Sub-format GUIDs of the extensible form, as they stand in the file. */
constexpr unsigned char subtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr unsigned char subtypeIeeeFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

/** A text of the "LIST INFO" chunk and the property it carries. */
struct InfoEntry
{
    char id[5];
    int property;
};

/** Every text we read and write, in the order in which they are written. */
constexpr InfoEntry infoEntries[] = {
    {"INAM", metadata::title},   {"IART", metadata::artist}, {"IGNR", metadata::genre},
    {"IPRD", metadata::album},   {"ICRD", metadata::date},   {"ICOP", metadata::copyright},
    {"ICMT", metadata::comment}, {"ISRC", metadata::isrc},   {"TRCK", metadata::trackNumber},
};
} // namespace velmor::files::riff_tags
