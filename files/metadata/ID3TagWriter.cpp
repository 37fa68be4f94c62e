/*
 * Writes the stored properties as an ID3v2.3 or an ID3v1 tag, chosen by the version number. For
 * version 2 the text and picture frames are first collected in memory, because the tag header in
 * front of them needs their total size; the header and frames then go to the target. Version 1
 * fills one fixed block of 128 bytes. Failed writes are carried in a bool up to writeToStream's
 * result.
 */
#include "files/metadata/ID3TagWriter.h"

#include "core/streams/MemoryStream.h"
#include "core/streams/OutputStream.h"
#include "files/metadata/MetaPicture.h"
#include "files/metadata/MetadataIds.h"
#include "files/metadata/StringConversion.h"

#include <cstring>
#include <vector>

namespace velmor::files
{
namespace id3v1
{
// The position of a name is the number stored in the tag's last byte, "Rock" being 17, so entries
// must not be reordered or removed.
const char genres[80][40] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
};
} // namespace id3v1

namespace
{
struct WrittenFrame
{
    // Exactly four characters, written without the terminator.
    const char* id;
    int property;
};

// The order in which the frames are written.
constexpr WrittenFrame writtenFrames[] = {
    {"TIT2", metadata::title}, {"TPE1", metadata::artist}, {"TALB", metadata::album}, {"TCOP", metadata::copyright},
    {"TSRC", metadata::isrc},  {"TYER", metadata::date},   {"TCON", metadata::genre}, {"TRCK", metadata::trackNumber},
};

// A short write counts as failure. An empty block succeeds without touching the stream, so an
// empty picture or description is no error.
bool put(OutputStream& stream, const void* data, size_t size)
{
    return size == 0 || stream.write(data, static_cast<int>(size)) == static_cast<int>(size);
}

// Highest byte first: 513 is written as 00 00 02 01.
bool putBigEndian32(OutputStream& stream, unsigned long value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return put(stream, bytes, 4);
}

// Little-endian units behind the matching mark, so "A" becomes FF FE 41 00. No terminator is
// added; a caller that needs one appends it.
std::vector<unsigned char> utf16WithMark(const std::string& text)
{
    const std::u16string units = StringConversion::convertToUTF16(text);
    std::vector<unsigned char> bytes{0xFF, 0xFE};
    for (const char16_t unit : units)
    {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

// Cuts the text at the field's width and leaves the rest of the field as it was. A text that fills
// the field has no terminator: a date of "2024-05-01" in four bytes leaves "2024".
void putField(unsigned char* field, size_t width, const std::string& text)
{
    const std::string latin1 = StringConversion::convertToLatin1(text);
    std::memcpy(field, latin1.data(), std::min(width, latin1.size()));
}
} // namespace

bool ID3TagWriter::writeToStream(const std::shared_ptr<OutputStream>& stream, int version)
{
    if (!stream)
        return false;
    if (version == 2)
        return writeVersion2(*stream);
    if (version == 1)
        return writeVersion1(*stream);
    // Other versions write nothing and count as success.
    return true;
}

// The stated size covers the encoding byte and the marked text but not the ten-byte frame header.
// "Hi" takes 1 + 2 + 4 = 7, so the whole frame is 17 bytes long.
bool ID3TagWriter::writeStringFrame(OutputStream& stream, const char* id, const std::string& text)
{
    // ID3v2.3 readers take UTF-16 without a byte-order mark as big-endian.
    const std::vector<unsigned char> units = utf16WithMark(text);
    const unsigned char flags[2] = {0, 0};
    const unsigned char encoding = 1;
    return put(stream, id, 4) && putBigEndian32(stream, static_cast<unsigned long>(units.size() + 1)) &&
           put(stream, flags, 2) && put(stream, &encoding, 1) && put(stream, units.data(), units.size());
}

bool ID3TagWriter::writeVersion2(OutputStream& target)
{
    MemoryStream frames;
    bool ok = true;
    for (const auto& frame : writtenFrames)
    {
        // The call stands left of ok, so the remaining frames are still written after a failure,
        // and the failure is not forgotten.
        if (hasProperty(frame.property))
            ok = writeStringFrame(frames, frame.id, getProperty<std::string>(frame.property, std::string())) && ok;
    }

    for (int type = 0; type <= MetaPicture::lastPictureType; ++type)
    {
        // The picture type is the offset from the first id, the same mapping ID3TagReader uses
        // when it stores a picture.
        const int id = metadata::firstPicture + type;
        if (!hasProperty(id))
            continue;
        const MetaPicture picture = getProperty<MetaPicture>(id);
        const std::string mime = picture.imageKind == MetaPicture::png ? "image/png" : "image/jpeg";
        // ASCII descriptions stay ISO-8859-1 for old readers; others need UTF-16.
        const bool ascii = StringConversion::isAscii(picture.description);
        std::vector<unsigned char> description;
        if (ascii)
        {
            description.assign(picture.description.begin(), picture.description.end());
            description.push_back(0);
        }
        else
        {
            description = utf16WithMark(picture.description);
            // Two zero bytes make one UTF-16 unit, the terminator that belongs to encoding 1.
            description.push_back(0);
            description.push_back(0);
        }
        const unsigned char encoding = ascii ? 0 : 1;
        const unsigned char zero = 0;
        const unsigned char pictureType = static_cast<unsigned char>(type);
        const unsigned char flags[2] = {0, 0};
        // Must match the bytes written below, or readers lose the start of the next frame. The
        // description already includes its terminator: "image/png", an ASCII "Cover" and 100 image
        // bytes give 1 + 9 + 1 + 1 + 6 + 100 = 118.
        const size_t size = 1 + mime.size() + 1 + 1 + description.size() + picture.data.size();
        ok = put(frames, "APIC", 4) && putBigEndian32(frames, static_cast<unsigned long>(size)) &&
             put(frames, flags, 2) && put(frames, &encoding, 1) && put(frames, mime.data(), mime.size()) &&
             put(frames, &zero, 1) && put(frames, &pictureType, 1) &&
             put(frames, description.data(), description.size()) &&
             put(frames, picture.data.data(), picture.data.size()) && ok;
    }

    const long long size = frames.getLength();
    // A tag without frames is no tag: readers warn about an empty one.
    if (size == 0)
        return ok;
    // Version 3, revision 0 and no flags, then the size without these ten bytes. Unlike the frame
    // sizes, this one carries seven bits per byte: 300 is stored as 00 00 02 2C.
    const unsigned char header[10] = {'I',
                                      'D',
                                      '3',
                                      3,
                                      0,
                                      0,
                                      static_cast<unsigned char>((size >> 21) & 0x7F),
                                      static_cast<unsigned char>((size >> 14) & 0x7F),
                                      static_cast<unsigned char>((size >> 7) & 0x7F),
                                      static_cast<unsigned char>(size & 0x7F)};
    ok = put(target, header, 10) && ok;
    // Writing left the position at the end; reading back has to begin at the first frame.
    frames.setPosition(0);
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (size > 0 && frames.read(bytes.data(), static_cast<int>(size)) != static_cast<int>(size))
        return false;
    return put(target, bytes.data(), bytes.size()) && ok;
}

bool ID3TagWriter::writeVersion1(OutputStream& stream)
{
    // Starts as zeros, so missing properties and short texts leave their fields padded. The fields
    // add up to 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128.
    unsigned char tag[128] = {};
    std::memcpy(tag, "TAG", 3);
    putField(tag + 3, 30, getProperty<std::string>(metadata::title, std::string()));
    putField(tag + 33, 30, getProperty<std::string>(metadata::artist, std::string()));
    putField(tag + 63, 30, getProperty<std::string>(metadata::album, std::string()));
    putField(tag + 93, 4, getProperty<std::string>(metadata::date, std::string()));
    putField(tag + 97, 30, getProperty<std::string>(metadata::comment, std::string()));
    const std::string genre = getProperty<std::string>(metadata::genre, std::string());
    // Stays in force when the genre is empty or not in the table; the comparison is exact,
    // including upper and lower case.
    int genreIndex = id3v1::otherGenre;
    for (int i = 0; i < 80; ++i)
    {
        if (genre == id3v1::genres[i])
        {
            genreIndex = i;
            break;
        }
    }
    tag[127] = static_cast<unsigned char>(genreIndex);
    return put(stream, tag, sizeof(tag));
}
} // namespace velmor::files
