/*
 * Reads an ID3v2 tag from a stream into properties. parseV2 checks the ten-byte header, loads the
 * tag body into memory and skips an extended header; parseFrames then walks the frames and passes
 * each known one to parseString, parseComment or parsePicture. Damage in the frame structure is
 * reported back through m_damaged, while a comment or picture that cannot be used is dropped
 * without failing the tag.
 */
#include "files/metadata/ID3TagReader.h"

#include "core/streams/InputStream.h"
#include "files/metadata/MetaPicture.h"
#include "files/metadata/MetadataIds.h"
#include "files/metadata/StringConversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmor::files
{
namespace
{
struct TextFrame
{
    // Compared as four raw bytes, since the id in a frame header has no terminator.
    const char* id;
    int property;
};

constexpr TextFrame textFrames[] = {
    {"TIT2", metadata::title}, {"TPE1", metadata::artist},
    {"TALB", metadata::album}, {"TYER", metadata::date},
    {"TCON", metadata::genre}, {"TCOP", metadata::copyright},
    {"TSRC", metadata::isrc},  {"TRCK", metadata::trackNumber},
    {"TDRC", metadata::date}, // ID3v2.4's recording time, in place of TYER
};

// Joins four bytes of seven bits each, the top bit of each byte being ignored: 00 00 02 01 gives 2
// * 128 + 1 = 257.
unsigned long syncSafe(const unsigned char* p)
{
    return (static_cast<unsigned long>(p[0] & 0x7F) << 21) | (static_cast<unsigned long>(p[1] & 0x7F) << 14) |
           (static_cast<unsigned long>(p[2] & 0x7F) << 7) | static_cast<unsigned long>(p[3] & 0x7F);
}

// Uses all eight bits of each byte, so the same 00 00 02 01 gives 2 * 256 + 1 = 513.
unsigned long bigEndian32(const unsigned char* p)
{
    return (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
           (static_cast<unsigned long>(p[2]) << 8) | static_cast<unsigned long>(p[3]);
}

/** Reads exactly count bytes; false on a short read. */
bool readFully(InputStream& stream, unsigned char* buffer, long long count)
{
    while (count > 0)
    {
        // The cap keeps the count within an int, whatever the size of the request.
        const int chunk = static_cast<int>(std::min<long long>(count, 1 << 30));
        const int got = stream.read(buffer, chunk);
        // Zero counts as failure too; otherwise the loop would never end at the end of the stream.
        if (got <= 0)
            return false;
        buffer += got;
        count -= got;
    }
    return true;
}
} // namespace

bool ID3TagReader::parseV2(const std::shared_ptr<InputStream>& stream)
{
    if (!stream)
        return false;
    return parseV2(stream, stream->getLength() - stream->getPosition());
}

bool ID3TagReader::parseV2(const std::shared_ptr<InputStream>& stream, long long limit)
{
    if (!stream)
        return false;
    const long long available = std::min(limit, stream->getLength() - stream->getPosition());
    // Ten bytes are the tag header: "ID3", two version bytes, one of flags and four of size.
    if (available < 10)
        return false;

    unsigned char header[10];
    if (!readFully(*stream, header, 10))
        return false;
    if (std::memcmp(header, "ID3", 3) != 0)
        return false;
    const int version = header[3];
    if (version != 3 && version != 4)
        return false;

    // A tag that claims more than the container holds is read as far as it goes.
    const long long tagSize = static_cast<long long>(syncSafe(header + 6));
    // The smallest of the three bounds the allocation as well as the read. A tag claiming 5000
    // bytes in a chunk of 1010 gives a body of 1000; a frame cut off by this is then reported as
    // damage by parseFrames.
    const long long bodySize = std::min({tagSize, available - 10, maximumTagSize});
    std::vector<unsigned char> body(static_cast<size_t>(bodySize));
    if (bodySize > 0 && !readFully(*stream, body.data(), bodySize))
        return false;

    long long framesStart = 0;
    // This flag announces an extended header in front of the frames.
    if ((header[5] & 0x40) != 0)
    {
        if (bodySize < 4)
            return false;
        // Version 3 stores a plain size that leaves out its own four bytes, version 4 a sync-safe
        // size that includes them. A stored 6 therefore puts the first frame at offset 10 in
        // version 3 and at offset 6 in version 4.
        framesStart = version == 3 ? 4 + static_cast<long long>(bigEndian32(body.data()))
                                   : static_cast<long long>(syncSafe(body.data()));
        // Must come before the pointer is advanced, so that parseFrames gets a size of zero or
        // more.
        if (framesStart > bodySize)
            return false;
    }

    // Cleared for each tag, because the reader can be used again and parseFrames only ever sets
    // it.
    m_damaged = false;
    parseFrames(body.data() + framesStart, bodySize - framesStart, version);
    return !m_damaged;
}

void ID3TagReader::parseFrames(const unsigned char* frames, long long size, int version)
{
    long long offset = 0;
    // Fewer than ten remaining bytes cannot hold a frame header and are ignored without counting
    // as damage.
    while (offset + 10 <= size)
    {
        const unsigned char* header = frames + offset;
        if (header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0)
            break; // padding
        // The sizes differ by version here as well; reading one as the other goes unnoticed below
        // 128 bytes and misplaces the following frames above that.
        const long long frameSize =
            static_cast<long long>(version == 3 ? bigEndian32(header + 4) : syncSafe(header + 4));
        // Rejecting zero guarantees the handlers an encoding byte at data[0]. The upper bound plus
        // the ten header bytes is 0x7FFFFFFF, so the later casts to int stay in range.
        if (frameSize <= 0 || frameSize > 0x7FFFFFF5LL)
        {
            m_damaged = true;
            return;
        }
        // The loop condition keeps the right side from going negative.
        if (frameSize > size - offset - 10)
        {
            m_damaged = true;
            return; // runs past the end of the tag
        }
        const unsigned char* data = header + 10;

        bool handled = false;
        for (const auto& frame : textFrames)
        {
            if (std::memcmp(header, frame.id, 4) == 0)
            {
                // The first byte is the encoding and the rest is text. A frame of one byte passes
                // length 0 and so sets an empty string.
                setProperty(
                    frame.property,
                    parseString(data + 1, static_cast<int>(frameSize - 1), static_cast<TextEncodingFormat>(data[0])),
                    true);
                handled = true;
                break;
            }
        }
        if (!handled && std::memcmp(header, "APIC", 4) == 0)
            parsePicture(data, frameSize);
        else if (!handled && std::memcmp(header, "COMM", 4) == 0)
            parseComment(data, frameSize);

        // Steps over the frame by its stated size, so unknown frames are skipped and a handler
        // that gives up early does not disturb the walk.
        offset += 10 + frameSize;
    }
}

// Finds where the description ends, then stores the text behind it unless a comment already
// present has precedence.
void ID3TagReader::parseComment(const unsigned char* data, long long size)
{
    // Encoding, a three-letter language, a description ending in a terminator, the text. The
    // comment without a description is the one a file shows; the first stands in until then.
    if (size < 5)
        return;
    const auto encoding = static_cast<TextEncodingFormat>(data[0]);
    const unsigned char* end = data + size;
    const unsigned char* description = data + 4;
    const bool wide = encoding == utf16 || encoding == utf16BigEndian;
    const unsigned char* text = nullptr;
    if (wide)
    {
        // Moves in whole units from the start of the description. In the little-endian bytes 41 00
        // 00 01 the two middle zeros belong to different letters and must not count as a
        // terminator.
        for (const unsigned char* q = description; q + 1 < end; q += 2)
            if (q[0] == 0 && q[1] == 0)
            {
                text = q + 2;
                break;
            }
    }
    else if (const unsigned char* q = std::find(description, end, 0); q != end)
        text = q + 1;
    // Without a terminator, description and text cannot be told apart. A text that starts exactly
    // at the end is allowed and is empty.
    if (text == nullptr || text > end)
        return;
    const bool plain = parseString(description, static_cast<int>(text - description), encoding).empty();
    // A comment with a description is stored only while there is none; one without replaces
    // whatever is there. Either order of the two therefore ends with the plain one.
    if (plain || !hasProperty(metadata::comment))
        setProperty(metadata::comment, parseString(text, static_cast<int>(end - text), encoding), true);
}

// Takes the fields in order: encoding, MIME type ending in zero, picture type, description with
// its terminator, image bytes. Each field's start depends on the end of the one before, so a
// missing terminator drops the picture.
void ID3TagReader::parsePicture(const unsigned char* data, long long size)
{
    const auto encoding = static_cast<TextEncodingFormat>(data[0]);
    const unsigned char* end = data + size;
    const unsigned char* mimeEnd = std::find(data + 1, end, 0);
    if (mimeEnd == end)
        return;
    const std::string mime(reinterpret_cast<const char*>(data + 1), static_cast<size_t>(mimeEnd - data - 1));
    MetaPicture picture;
    if (mime == "image/png")
        picture.imageKind = MetaPicture::png;
    else if (mime == "image/jpeg")
        picture.imageKind = MetaPicture::jpeg;
    else
        return;

    const unsigned char* p = mimeEnd + 1;
    if (p >= end)
        return;
    picture.pictureType = *p++;
    // Types past the last id would land on the ids of other properties: they count as "other",
    // but never push out a picture that really is one.
    if (picture.pictureType > MetaPicture::lastPictureType)
    {
        if (hasProperty(metadata::firstPicture))
            return;
        picture.pictureType = 0;
    }

    const unsigned char* description = p;
    const unsigned char* terminator = nullptr;
    long long terminatorSize = 1;
    if (encoding == utf16 || encoding == utf16BigEndian)
    {
        // UTF-16 ends in a two-byte zero unit; skipping only one byte would leave the other in
        // front of the image data.
        terminatorSize = 2;
        for (const unsigned char* q = description; q + 1 < end; q += 2)
        {
            if (q[0] == 0 && q[1] == 0)
            {
                terminator = q;
                break;
            }
        }
    }
    else
    {
        const unsigned char* q = std::find(description, end, 0);
        if (q != end)
            terminator = q;
    }
    if (terminator == nullptr)
        return;

    picture.description = parseString(description, static_cast<int>(terminator - description), encoding);
    const unsigned char* image = terminator + terminatorSize;
    // The image has no length of its own: it is whatever remains of the frame.
    picture.data.assign(image, end);
    setProperty(metadata::firstPicture + picture.pictureType, picture, true);
}

std::string ID3TagReader::parseString(const unsigned char* data, int length, TextEncodingFormat encoding)
{
    if (data == nullptr || length <= 0)
        return {};
    switch (encoding)
    {
    case iso88591:
        return StringConversion::convertFromLatin1(std::string(reinterpret_cast<const char*>(data), length));
    case utf8:
    {
        const auto* end = std::find(data, data + length, 0);
        std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(end - data));
        // A writer that put ISO-8859-1 under the UTF-8 code keeps its letters.
        if (StringConversion::convertToUTF16(text).empty() && !text.empty())
            return StringConversion::convertFromLatin1(text);
        if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            text.erase(0, 3);
        return text;
    }
    case utf16:
    case utf16BigEndian:
    {
        bool bigEndian = encoding == utf16BigEndian;
        int start = 0;
        // A byte-order mark overrides the order implied by the encoding: FF FE 41 00 under
        // encoding 2 still gives the single unit 0x0041.
        if (length >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        {
            bigEndian = false;
            start = 2;
        }
        else if (length >= 2 && data[0] == 0xFE && data[1] == 0xFF)
        {
            bigEndian = true;
            start = 2;
        }
        std::u16string units;
        units.reserve(static_cast<size_t>(length / 2));
        // An odd last byte cannot form a unit and is ignored.
        for (int i = start; i + 1 < length; i += 2)
        {
            const char16_t unit = bigEndian ? static_cast<char16_t>((data[i] << 8) | data[i + 1])
                                            : static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (unit == 0)
                break;
            // A second mark (one per string of a list) is not text.
            if (unit == 0xFEFF && units.empty())
                continue;
            units.push_back(unit);
        }
        return StringConversion::convertFromUTF16(units);
    }
    }
    // Reached for an encoding byte above 3, since callers cast the raw byte without checking it.
    return {};
}
} // namespace velmor::files
