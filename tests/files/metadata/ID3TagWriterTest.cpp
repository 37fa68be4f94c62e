/*
 * Checks the tags that ID3TagWriter produces, mostly byte by byte against the ID3 layout, and once
 * by reading them back with ID3TagReader. The tests set properties on a writer first and then
 * write them to a memory stream, where version 2 gives ID3v2 frames and version 1 the fixed block
 * of 128 bytes. Texts go in as UTF-8 and come out as UTF-16 or Latin-1, so several inputs hold
 * characters outside ASCII.
 */
#include "files/metadata/ID3TagWriter.h"
#include "files/metadata/ID3TagReader.h"
#include "files/metadata/MetaPicture.h"
#include "files/metadata/MetadataIds.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace velmor::files;
using zelvane::test::Bytes;
using zelvane::test::bytesOf;

namespace
{
// Success is expected here even when the stream stays empty, so the tests that write nothing also
// pin down that this is not an error.
Bytes written(ID3TagWriter& writer, int version)
{
    auto stream = std::make_shared<MemoryStream>();
    EXPECT_TRUE(writer.writeToStream(stream, version));
    return bytesOf(*stream);
}

TEST(ID3TagWriter, TitleAloneMakesOneMarkedUtf16Frame)
{
    ID3TagWriter writer;
    writer.setProperty(metadata::title, std::string("Song"), false);
    const Bytes bytes = written(writer, 2);
    // Header, frame header, encoding, byte-order mark, four UTF-16 units.
    ASSERT_EQ(bytes.size(), 10u + 10u + 11u);
    EXPECT_EQ(zelvane::test::text(bytes, 0, 3), "ID3");
    EXPECT_EQ(bytes[3], 3);
    // The size leaves out the tag's own header: 10 bytes of frame header plus 11 of content. Being
    // below 128, it fits in the last of the four sync-safe bytes.
    EXPECT_EQ(bytes[9], 21); // sync-safe size of the frames
    EXPECT_EQ(zelvane::test::text(bytes, 10, 4), "TIT2");
    // Low byte of the frame size, without the frame header: 1 + 2 + 4 * 2 = 11.
    EXPECT_EQ(bytes[17], 11);
    EXPECT_EQ(bytes[20], 1);
    // FF FE announces little-endian units, so the letter comes before its zero byte.
    EXPECT_EQ(bytes[21], 0xFF);
    EXPECT_EQ(bytes[22], 0xFE);
    EXPECT_EQ(bytes[23], 'S');
    EXPECT_EQ(bytes[24], 0);
}

TEST(ID3TagWriter, RoundTripsTextsAndPictures)
{
    ID3TagWriter writer;
    // The title needs a two-byte UTF-8 sequence and a four-byte one, which becomes a surrogate
    // pair in UTF-16.
    const std::pair<int, std::string> texts[] = {{metadata::title, "T\xC3\xADtulo \xF0\x9F\x8E\xB5"},
                                                 {metadata::artist, "Artist"},
                                                 {metadata::album, "Album"},
                                                 {metadata::date, "1999"},
                                                 {metadata::genre, "Rock"},
                                                 {metadata::copyright, "(c)"},
                                                 {metadata::isrc, "USRC17607839"},
                                                 {metadata::trackNumber, "7/12"}};
    for (const auto& [id, value] : texts)
        writer.setProperty(id, value, false);
    // The image data holds zero bytes, so it must be carried by length and not end at the first
    // zero.
    MetaPicture cover{"Cover \xE2\x82\xAC", 3, MetaPicture::jpeg, {0xFF, 0xD8, 0, 0, 1}};
    MetaPicture icon{"icon", 1, MetaPicture::png, {0x89, 'P', 0}};
    // 21 lies just past the last picture type that ID3v2 defines, 20.
    MetaPicture last{"last", 21, MetaPicture::png, {0x89, 'L', 0}};
    // A picture's property id is firstPicture plus its type.
    writer.setProperty(metadata::firstPicture + 3, cover, false);
    writer.setProperty(metadata::firstPicture + 1, icon, false);
    writer.setProperty(metadata::firstPicture + 21, last, false);

    const Bytes bytes = written(writer, 2);
    ID3TagReader reader;
    ASSERT_TRUE(reader.parseV2(zelvane::test::streamOf(bytes)));
    for (const auto& [id, value] : texts)
        EXPECT_EQ(reader.getProperty<std::string>(id, ""), value) << id;
    EXPECT_EQ(reader.getProperty<MetaPicture>(metadata::firstPicture + 3, MetaPicture()), cover);
    EXPECT_EQ(reader.getProperty<MetaPicture>(metadata::firstPicture + 1, MetaPicture()), icon);
    EXPECT_EQ(reader.getProperty<MetaPicture>(metadata::firstPicture + 21, MetaPicture()), last);
    // No picture of type 0 was set, so none may turn up at the base id.
    EXPECT_FALSE(reader.hasProperty(metadata::firstPicture));
}

TEST(ID3TagWriter, APictureOfAnotherTypeThrows)
{
    ID3TagWriter writer;
    writer.setProperty(metadata::firstPicture, std::string("not a picture"), false);
    auto stream = std::make_shared<MemoryStream>();
    // The wrong type is accepted by setProperty and only noticed when the tag is written.
    EXPECT_THROW(writer.writeToStream(stream, 2), std::runtime_error);
}

TEST(ID3TagWriter, Version1Fields)
{
    ID3TagWriter writer;
    writer.setProperty(metadata::title, std::string("A title that is longer than thirty bytes"), false);
    writer.setProperty(metadata::artist, std::string("Caf\xC3\xA9"), false);
    writer.setProperty(metadata::date, std::string("19999"), false);
    writer.setProperty(metadata::comment, std::string("note"), false);
    const Bytes bytes = written(writer, 1);
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(zelvane::test::text(bytes, 0, 3), "TAG");
    // A text that fills its 30-byte field has no terminating zero.
    EXPECT_EQ(zelvane::test::text(bytes, 3, 30), "A title that is longer than th");
    // The two UTF-8 bytes of the accented letter become the single Latin-1 byte E9, and the zero
    // after it is padding.
    EXPECT_EQ(zelvane::test::text(bytes, 33, 5), "Caf\xE9" + std::string(1, '\0'));
    // The year field has four bytes, so 19999 loses its last digit.
    EXPECT_EQ(zelvane::test::text(bytes, 93, 4), "1999");
    EXPECT_EQ(zelvane::test::text(bytes, 97, 4), "note");
}

TEST(ID3TagWriter, Version1Genres)
{
    EXPECT_STREQ(id3v1::genres[0], "Blues");
    EXPECT_STREQ(id3v1::genres[12], "Other");
    EXPECT_STREQ(id3v1::genres[17], "Rock");
    EXPECT_STREQ(id3v1::genres[79], "Hard Rock");
    // Names match case-sensitively: "rock" is not found and falls back to 12, "Other", just like a
    // genre that was not set.
    const std::pair<const char*, int> cases[] = {{"Rock", 17}, {"Hard Rock", 79}, {"rock", 12}, {nullptr, 12}};
    for (const auto& [genre, index] : cases)
    {
        ID3TagWriter writer;
        if (genre != nullptr)
            writer.setProperty(metadata::genre, std::string(genre), false);
        EXPECT_EQ(written(writer, 1).at(127), index) << (genre ? genre : "unset");
    }
}

// Without a frame to write there is no ID3v2 tag at all: an empty one makes readers warn. The
// ID3v1 tag keeps its fixed fields.
TEST(ID3TagWriter, NothingToWriteMakesNoVersion2Tag)
{
    ID3TagWriter writer;
    writer.setProperty(metadata::comment, std::string("only in version 1"), false);
    EXPECT_TRUE(written(writer, 2).empty());
    EXPECT_EQ(written(writer, 1).size(), 128u);
}

TEST(ID3TagWriter, OtherVersionsWriteNothing)
{
    ID3TagWriter writer;
    writer.setProperty(metadata::title, std::string("x"), false);
    EXPECT_TRUE(written(writer, 3).empty());
}
} // namespace
