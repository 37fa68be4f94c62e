/*
 * Builds ID3v2 tags byte by byte and checks which properties ID3TagReader takes from them. The
 * helpers nest: textData puts the encoding byte before a text, frame wraps data in a frame header,
 * tag puts the tag header before the joined frames, and streamOf turns the bytes into the stream
 * that parseV2 reads. Frame and tag take the version separately, and both must be given the same
 * one because the size fields differ between versions 3 and 4. Results are read back through
 * getProperty with the ids from MetadataIds.
 */
#include "files/metadata/ID3TagReader.h"
#include "files/metadata/MetaPicture.h"
#include "files/metadata/MetadataIds.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

namespace id3TagReaderTest
{
using namespace velmor::files;
using zelvane::test::Bytes;
using zelvane::test::streamOf;

namespace
{
// Spreads the number over four bytes of seven bits each, so the top bit stays clear. 300 is 2 *
// 128 + 44 and gives 00 00 02 2C. Only values below 2^28 fit.
Bytes syncSafe(uint32_t n)
{
    return {static_cast<unsigned char>((n >> 21) & 0x7F), static_cast<unsigned char>((n >> 14) & 0x7F),
            static_cast<unsigned char>((n >> 7) & 0x7F), static_cast<unsigned char>(n & 0x7F)};
}

// A frame header is ten bytes: the id, four size bytes and two flag bytes. Version 4 stores the
// size sync-safe and version 3 as a plain big-endian number. The two agree below 128, but 200 is
// 00 00 00 C8 in version 3 and 00 00 01 48 in version 4.
Bytes frame(const std::string& id, const Bytes& data, int version = 3)
{
    Bytes out(id.begin(), id.end());
    const auto size = static_cast<uint32_t>(data.size());
    const Bytes sizeBytes = version == 4
                                ? syncSafe(size)
                                : Bytes{static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                                        static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    out.insert(out.end(), sizeBytes.begin(), sizeBytes.end());
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The size field counts frames and padding but not the ten header bytes. The zero after the
// version is the revision.
Bytes tag(const Bytes& frames, int version = 3, uint32_t padding = 0, unsigned char flags = 0)
{
    Bytes out{'I', 'D', '3', static_cast<unsigned char>(version), 0, flags};
    const Bytes size = syncSafe(static_cast<uint32_t>(frames.size() + padding));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), frames.begin(), frames.end());
    out.insert(out.end(), padding, 0);
    return out;
}

Bytes textData(unsigned char encoding, const Bytes& text)
{
    Bytes out{encoding};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Takes the left side by value and appends to that copy, so chains such as a + b + c leave the
// named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ascii(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST(ID3TagReader, ReadsAWholeTagOfSyncSafeSize)
{
    // 300 bytes of frames and padding: size bytes 00 00 02 2C.
    const Bytes frames = frame("TIT2", textData(0, ascii("Song"))) + frame("TPE1", textData(3, ascii("Band")));
    // The two frames take 15 bytes each, so 270 bytes of padding fill the tag to 300.
    const Bytes bytes = tag(frames, 3, static_cast<uint32_t>(300 - frames.size()));
    ASSERT_EQ(bytes[8], 0x02);
    ASSERT_EQ(bytes[9], 0x2C);
    auto stream = streamOf(bytes + ascii("trailing"));
    ID3TagReader reader;
    EXPECT_TRUE(reader.parseV2(stream));
    EXPECT_EQ(reader.getProperty<std::string>(metadata::title, ""), "Song");
    EXPECT_EQ(reader.getProperty<std::string>(metadata::artist, ""), "Band");
    // The reader must finish behind the padding, at 10 header bytes plus 300, and not run into the
    // trailing bytes.
    EXPECT_EQ(stream->getPosition(), 310);
}

TEST(ID3TagReader, ReadsEveryTextFrameOfVersions3And4)
{
    const std::pair<const char*, int> frames[] = {{"TIT2", metadata::title}, {"TPE1", metadata::artist},
                                                  {"TALB", metadata::album}, {"TYER", metadata::date},
                                                  {"TCON", metadata::genre}, {"TCOP", metadata::copyright},
                                                  {"TSRC", metadata::isrc},  {"TRCK", metadata::trackNumber}};
    for (const int version : {3, 4})
    {
        Bytes all;
        // Each text contains its own frame id, such as "vTIT2", so two frames swapped between
        // properties would show up.
        for (const auto& [id, property] : frames)
            all = all + frame(id, textData(0, ascii(std::string("v") + id)), version);
        ID3TagReader reader;
        ASSERT_TRUE(reader.parseV2(streamOf(tag(all, version))));
        for (const auto& [id, property] : frames)
            EXPECT_EQ(reader.getProperty<std::string>(property, ""), std::string("v") + id) << version;
    }
}

// ID3v2.4 keeps the date in TDRC; both versions keep comments in COMM (encoding, language,
// description, text), of which the one without a description is the file's comment.
TEST(ID3TagReader, ReadsTheRecordingTimeAndTheComment)
{
    const Bytes described = textData(0, ascii("eng") + ascii("iTunNORM") + Bytes{0} + ascii("numbers"));
    const Bytes plain = textData(0, ascii("eng") + Bytes{0} + ascii("Recorded live"));
    // In UTF-16 the description and the text each have a byte order mark. The empty description is
    // the mark FF FE followed by a two-byte terminator, so a search for a single zero byte would
    // split it in the wrong place.
    const Bytes wide = textData(1, ascii("deu") + Bytes{0xFF, 0xFE, 0, 0} + Bytes{0xFF, 0xFE, 'W', 0, 'i', 0, 'd', 0});
    struct Case
    {
        const char* name;
        int version;
        Bytes frames;
        std::string date;
        std::string comment;
    };
    // A comment without a description wins in either order. One with a description is used only
    // when there is no other, which gives "numbers" in the fourth case. An empty date means that
    // the tag has none.
    const Case cases[] = {
        {"v2.4 date and comment", 4, frame("TDRC", textData(3, ascii("2019-05-04")), 4) + frame("COMM", plain, 4),
         "2019-05-04", "Recorded live"},
        {"described first, plain wins", 3, frame("COMM", described) + frame("COMM", plain), "", "Recorded live"},
        {"plain first stays", 4, frame("COMM", plain, 4) + frame("COMM", described, 4), "", "Recorded live"},
        {"only a described one", 3, frame("COMM", described), "", "numbers"},
        {"utf-16", 3, frame("COMM", wide), "", "Wid"},
    };
    for (const auto& c : cases)
    {
        ID3TagReader reader;
        ASSERT_TRUE(reader.parseV2(streamOf(tag(c.frames, c.version)))) << c.name;
        EXPECT_EQ(reader.getProperty<std::string>(metadata::date, ""), c.date) << c.name;
        EXPECT_EQ(reader.getProperty<std::string>(metadata::comment, ""), c.comment) << c.name;
    }
}

TEST(ID3TagReader, RefusesOtherVersionsAndNonTags)
{
    ID3TagReader reader;
    // The frame itself is well formed, so the version byte alone must lead to the refusal.
    EXPECT_FALSE(reader.parseV2(streamOf(tag(frame("TIT2", textData(0, ascii("x"))), 2))));
    EXPECT_FALSE(reader.parseV2(streamOf(ascii("RIFF0000WAVEfmt "))));
    // Four bytes are a valid start but not a whole ten-byte header.
    EXPECT_FALSE(reader.parseV2(streamOf(ascii("ID3\3"))));
    // The same reader went through all three refusals and must hold nothing from them.
    EXPECT_TRUE(reader.getPropertyIds().empty());
}

TEST(ID3TagReader, TextEncodings)
{
    struct Case
    {
        const char* name;
        unsigned char encoding;
        Bytes data;
        std::string expected;
    };
    // Latin-1 and UTF-16 are expected back as UTF-8, so the single byte E9 becomes C3 A9. Encoding
    // 1 without a mark is read as little-endian. A last byte without its partner is dropped, which
    // turns "Hi" into "H". An unknown encoding gives a title that is set but empty, since the
    // fallback would be "?".
    const Case cases[] = {
        {"latin1 with terminator", 0, ascii("Four") + Bytes{0}, "Four"},
        {"latin1 accented", 0, Bytes{'c', 'a', 'f', 0xE9}, "caf\xC3\xA9"},
        {"utf8", 3, ascii("caf\xC3\xA9"), "caf\xC3\xA9"},
        {"utf16 with FF FE", 1, Bytes{0xFF, 0xFE, 'H', 0, 'i', 0}, "Hi"},
        {"utf16 with FE FF", 1, Bytes{0xFE, 0xFF, 0, 'H', 0, 'i'}, "Hi"},
        {"utf16 without mark", 1, Bytes{'H', 0, 'i', 0}, "Hi"},
        {"utf16 big-endian", 2, Bytes{0, 'H', 0, 'i', 0, 0}, "Hi"},
        {"utf16 odd length", 1, Bytes{0xFF, 0xFE, 'H', 0, 'i'}, "H"},
        {"unknown encoding", 7, ascii("text"), ""},
    };
    for (const auto& c : cases)
    {
        ID3TagReader reader;
        ASSERT_TRUE(reader.parseV2(streamOf(tag(frame("TIT2", textData(c.encoding, c.data)))))) << c.name;
        EXPECT_EQ(reader.getProperty<std::string>(metadata::title, "?"), c.expected) << c.name;
    }
}

TEST(ID3TagReader, ReadsPicturesOfTheTwoImageKinds)
{
    const Bytes image{0x89, 'P', 'N', 'G', 1, 2, 3};
    // An APIC frame holds the encoding, the MIME type with a zero byte, the picture type, the
    // description with its terminator, and then the image. The encoding also decides the width of
    // that terminator: here it is UTF-16, so FF FE 00 00 is an empty description.
    const Bytes jpeg = Bytes{1} + ascii("image/jpeg") + Bytes{0, 3, 0xFF, 0xFE, 0, 0} + image;
    const Bytes png = Bytes{0} + ascii("image/png") + Bytes{0, 4} + ascii("Back") + Bytes{0} + image;
    const Bytes gif = Bytes{0} + ascii("image/gif") + Bytes{0, 5, 0} + image;
    ID3TagReader reader;
    ASSERT_TRUE(reader.parseV2(streamOf(tag(frame("APIC", jpeg) + frame("APIC", png) + frame("APIC", gif)))));

    // Each picture is stored under firstPicture plus its type, so several can be kept side by
    // side.
    const auto front = reader.getProperty<MetaPicture>(metadata::firstPicture + 3, MetaPicture());
    // The kind comes from the MIME type and not from the data, which begins with PNG here.
    EXPECT_EQ(front.imageKind, MetaPicture::jpeg);
    EXPECT_EQ(front.pictureType, 3);
    EXPECT_EQ(front.description, "");
    EXPECT_EQ(front.data, image);
    const auto back = reader.getProperty<MetaPicture>(metadata::firstPicture + 4, MetaPicture());
    EXPECT_EQ(back.imageKind, MetaPicture::png);
    EXPECT_EQ(back.description, "Back");
    EXPECT_EQ(back.data, image);
    // The GIF is left out without making the whole tag fail.
    EXPECT_FALSE(reader.hasProperty(metadata::firstPicture + 5));
}

TEST(ID3TagReader, PictureTypesPastTheLastIdAreKeptAsOther)
{
    // The single image byte is the index of the picture in the case, so the checks below can tell
    // which of two pictures was kept.
    auto apic = [](int type, unsigned char byte) {
        return Bytes{0} + ascii("image/png") + Bytes{0, static_cast<unsigned char>(type), 0, byte};
    };
    // Type 21 has an id of its own; larger types count as "other" unless there is one already.
    struct Case
    {
        std::vector<int> types;
        std::vector<int> ids;
        std::vector<int> keptTypes;
    };
    // Types 22, 200 and 255 have no id, so they are stored under firstPicture with their type
    // changed to 0.
    const Case cases[] = {
        {{21}, {metadata::firstPicture + 21}, {21}},
        {{0, 21}, {metadata::firstPicture, metadata::firstPicture + 21}, {0, 21}},
        {{22}, {metadata::firstPicture}, {0}},
        {{255}, {metadata::firstPicture}, {0}},
        {{0, 200}, {metadata::firstPicture}, {0}},
        {{200, 0}, {metadata::firstPicture}, {0}},
    };
    for (const auto& c : cases)
    {
        Bytes frames;
        for (size_t i = 0; i < c.types.size(); ++i)
            frames = frames + frame("APIC", apic(c.types[i], static_cast<unsigned char>(i)));
        ID3TagReader reader;
        ASSERT_TRUE(reader.parseV2(streamOf(tag(frames))));
        ASSERT_EQ(reader.getPropertyIds(), c.ids);
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(reader.getProperty<MetaPicture>(c.ids[i]).pictureType, c.keptTypes[i]);
        // A real type-0 picture wins over one of a type past the ids, in either order.
        if (c.types.size() == 2 && (c.types[0] == 200 || c.types[1] == 200))
        {
            // The data byte is the position of the type-0 picture: 1 for {200, 0}, where it must
            // replace the earlier one, and 0 for {0, 200}, where it must stay.
            const Bytes realOne{static_cast<unsigned char>(c.types[0] == 200 ? 1 : 0)};
            EXPECT_EQ(reader.getProperty<MetaPicture>(metadata::firstPicture).data, realOne);
        }
    }
}

TEST(ID3TagReader, SkipsTheExtendedHeader)
{
    // Flag 0x40 announces an extended header. In version 3 its size leaves out the four size
    // bytes, so 6 means ten bytes to skip. In version 4 the size includes them, so 6 means six in
    // all. Mixing up the rules would start reading at the wrong byte and miss the title.
    const Bytes v3 = tag(Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0} + frame("TIT2", textData(0, ascii("x"))), 3, 0, 0x40);
    const Bytes v4 = tag(Bytes{0, 0, 0, 6, 1, 0} + frame("TIT2", textData(0, ascii("y")), 4), 4, 0, 0x40);
    ID3TagReader r3;
    ID3TagReader r4;
    ASSERT_TRUE(r3.parseV2(streamOf(v3)));
    ASSERT_TRUE(r4.parseV2(streamOf(v4)));
    EXPECT_EQ(r3.getProperty<std::string>(metadata::title, ""), "x");
    EXPECT_EQ(r4.getProperty<std::string>(metadata::title, ""), "y");
}

TEST(ID3TagReader, HostileTagsEndCleanly)
{
    const Bytes good = frame("TIT2", textData(0, ascii("ok")));
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool expected;
        // Most cases put a good title first and expect it to survive what follows, so only the
        // exception has to name another value.
        const char* title = "ok";
    };
    // A frame size that is zero, negative or beyond the tag makes parseV2 return false, but the
    // title read before it stays. Damage inside a frame of correct size costs only that frame, and
    // the result is true. A tag that claims 268435455 bytes is read as far as the stream goes.
    // With an oversized extended header no frame is reached, so the title is empty.
    const Case cases[] = {
        {"frame larger than tag", tag(good + Bytes{'T', 'P', 'E', '1', 0, 0, 1, 0, 0, 0, 'a'}), false},
        {"zero frame size", tag(good + Bytes{'T', 'P', 'E', '1', 0, 0, 0, 0, 0, 0}), false},
        {"negative frame size", tag(good + Bytes{'T', 'P', 'E', '1', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1}), false},
        {"tag larger than stream", Bytes{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F} + good, true},
        {"extended header larger than tag", tag(Bytes{0x7F, 0, 0, 0} + good, 3, 0, 0x40), false, ""},
        {"apic without mime terminator", tag(good + frame("APIC", Bytes{0} + ascii("image/png"))), true},
        {"apic without type", tag(good + frame("APIC", Bytes{0} + ascii("image/png") + Bytes{0})), true},
        {"apic without description terminator",
         tag(good + frame("APIC", Bytes{1} + ascii("image/png") + Bytes{0, 3, 'a', 0, 'b'})), true},
        {"text frame of one byte", tag(good + frame("TPE1", Bytes{1})), true},
    };
    for (const auto& c : cases)
    {
        ID3TagReader reader;
        EXPECT_EQ(reader.parseV2(streamOf(c.bytes)), c.expected) << c.name;
        EXPECT_EQ(reader.getProperty<std::string>(metadata::title, ""), c.title) << c.name;
    }
}

TEST(ID3TagReader, StaysInsideTheGivenLimit)
{
    // The chunk holding the tag ends before the tag says it does; the bytes behind it are
    // another chunk, not frames.
    const Bytes inner = frame("TIT2", textData(0, ascii("in")));
    // The header announces both frames, 13 and 14 bytes, so only the limit can keep the second one
    // out.
    Bytes bytes = tag(inner + frame("TPE1", textData(0, ascii("out"))));
    ID3TagReader reader;
    // The limit counts from the start of the tag, header included: 10 + 13 = 23 bytes end exactly
    // behind the first frame. The return value is left open here; what matters is which properties
    // exist.
    reader.parseV2(streamOf(bytes), static_cast<long long>(10 + inner.size()));
    EXPECT_EQ(reader.getProperty<std::string>(metadata::title, ""), "in");
    EXPECT_FALSE(reader.hasProperty(metadata::artist));
}
} // namespace
} // namespace id3TagReaderTest
