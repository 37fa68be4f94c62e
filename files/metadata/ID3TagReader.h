#pragma once

#include "core/properties/PropertyContainer.h"

#include <memory>

namespace velmor::files
{
class InputStream;

/** Reads an ID3v2.3 or ID3v2.4 tag into metadata properties: the text frames of title,
    artist, album, year, genre, copyright, ISRC and track number, and attached pictures. */
class ID3TagReader : public PropertyContainer
{
public:
    enum TextEncodingFormat : int
    {
        iso88591 = 0,
        utf16 = 1,
        utf16BigEndian = 2,
        utf8 = 3
    };

    /** Tags are read into memory whole; a larger one is read only this far. */
    static constexpr long long maximumTagSize = 64LL << 20;

    /** Parses the tag that starts at the stream's position. True when a tag was found (also
        without a frame this reader knows); false when there is none, its version is not 3 or
        4, or it is damaged. Properties found before damage stay set. */
    bool parseV2(const std::shared_ptr<InputStream>& stream);
    /** The same, reading at most limit bytes from the stream's position (the body of the
        chunk that holds the tag). */
    bool parseV2(const std::shared_ptr<InputStream>& stream, long long limit);

    /** The text of a frame: ISO-8859-1 and UTF-8 up to the first zero byte, UTF-16 up to the
        first zero unit (byte order from its byte-order mark, little-endian without one for
        encoding 1, big-endian for encoding 2). Returns UTF-8; unknown encodings give "". */
    static std::string parseString(const unsigned char* data, int length, TextEncodingFormat encoding);

private:
    void parseFrames(const unsigned char* frames, long long size, int version);
    void parsePicture(const unsigned char* data, long long size);
    void parseComment(const unsigned char* data, long long size);
    bool m_damaged = false;
};
} // namespace velmor::files
