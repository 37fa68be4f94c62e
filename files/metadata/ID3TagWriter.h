#pragma once

#include "core/properties/PropertyContainer.h"

#include <memory>
#include <string>

namespace velmor::files
{
class OutputStream;

namespace id3v1
{
/** The genre names of ID3v1 tags; a tag stores a genre as its index here. */
extern const char genres[80][40];
/** Index of "Other". */
inline constexpr int otherGenre = 12;
} // namespace id3v1

/** Writes the metadata properties it holds (callers copy them in) as an ID3v2.3 tag with
    UTF-16 text frames and pictures, or as a 128-byte ID3v1 tag. */
class ID3TagWriter : public PropertyContainer
{
public:
    /** Version 2 writes an ID3v2.3 tag, version 1 an ID3v1 tag, any other value nothing.
        Returns false when the stream did not take every byte. Throws "Variant::get: Invalid
        type exception." when a picture property holds no MetaPicture. */
    bool writeToStream(const std::shared_ptr<OutputStream>& stream, int version);

    /** One text frame: encoding 1 (UTF-16 with byte-order mark, little-endian), no terminator.
        Returns false when the stream did not take every byte. */
    static bool writeStringFrame(OutputStream& stream, const char* id, const std::string& text);

private:
    bool writeVersion2(OutputStream& stream);
    bool writeVersion1(OutputStream& stream);
};
} // namespace velmor::files
