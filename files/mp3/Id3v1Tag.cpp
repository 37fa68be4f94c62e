/*
 * Looks for an ID3v1 tag in the last 128 bytes of a stream and copies its fixed-width fields into
 * the properties, decoding the texts as ISO-8859-1. The reads and the check for "TAG" come before
 * the first setProperty, so a failed call leaves the properties as they were.
 */
#include "files/mp3/Id3v1Tag.h"

#include "core/properties/PropertyContainer.h"
#include "core/streams/InputStream.h"
#include "files/metadata/ID3TagReader.h"
#include "files/metadata/ID3TagWriter.h"
#include "files/metadata/MetadataIds.h"

#include <cstring>
#include <string>

namespace velmor::files
{
bool readId3v1Tag(InputStream& stream, PropertyContainer& properties)
{
    const long long length = stream.getLength();
    unsigned char tag[128];
    if (length < 128 || !stream.setPosition(length - 128) || stream.read(tag, 128) != 128 ||
        std::memcmp(tag, "TAG", 3) != 0)
        return false;
    const auto field = [&tag](int first, int size)
    { return ID3TagReader::parseString(tag + first, size, ID3TagReader::iso88591); };
    properties.setProperty(metadata::title, field(3, 30), true);
    properties.setProperty(metadata::artist, field(33, 30), true);
    properties.setProperty(metadata::album, field(63, 30), true);
    properties.setProperty(metadata::date, field(93, 4), true);
    properties.setProperty(metadata::comment, field(97, 30), true);
    // The table has 80 entries, so an index from 80 up, such as 255, sets no genre.
    if (tag[127] < sizeof(id3v1::genres) / sizeof(id3v1::genres[0]))
        properties.setProperty(metadata::genre, std::string(id3v1::genres[tag[127]]), true);
    // A zero at 125 before a nonzero byte marks 126, otherwise the comment's last byte, as the
    // track number.
    if (tag[125] == 0 && tag[126] != 0)
        properties.setProperty(metadata::trackNumber, std::to_string(tag[126]), true);
    return true;
}
} // namespace velmor::files
