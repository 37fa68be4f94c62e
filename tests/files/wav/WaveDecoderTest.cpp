/*
 * Builds small WAV files in memory, byte by byte, and checks what WaveDecoder makes of them. The
 * helpers nest: u32 and ascii give fields, subChunk wraps them in a header, monoFile or
 * RiffBuilder puts the chunks into a file, and open hands the bytes to a decoder. The tests then
 * look at samples, properties and the anchors gathered in a shared AnchorSupport. Order inside a
 * file matters, since some chunks win by coming first, some by coming last, and labels count only
 * behind their cue points. The last tests go through tables of accepted, refused and damaged
 * files.
 */
#include "files/wav/WaveDecoder.h"
#include "files/metadata/MetaPicture.h"
#include "files/metadata/MetadataIds.h"
#include "files/metadata/UnknownDataChunks.h"
#include "model/content/AnchorSupport.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

namespace waveDecoderTest
{
using namespace velmor;
using namespace velmor::files;
using zelvane::test::Bytes;
using zelvane::test::RiffBuilder;
using zelvane::test::streamOf;

namespace
{
// Copies by length rather than up to a zero byte, so a string built with an explicit size keeps
// its embedded zeros.
Bytes ascii(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Takes the left side by value and extends that copy, so named chunks can be used in several files
// without being changed.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes the lowest byte first, as RIFF does: 1000 is 0x3E8 and becomes E8 03 00 00.
Bytes u32(uint32_t v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 24)};
}

// The id must have four characters, because its length is not checked or filled up here.
Bytes subChunk(const std::string& id, const Bytes& body, bool pad = true)
{
    // The size field counts the body without the pad byte. A body of 5 bytes states 5 but takes 8
    // + 5 + 1 = 14 bytes in the file, which keeps the next header at an even offset.
    Bytes out = ascii(id) + u32(static_cast<uint32_t>(body.size())) + body;
    if (pad && (body.size() & 1) != 0)
        out.push_back(0);
    return out;
}

/** A mono 16-bit file of the given samples with extra chunks before and after the data. */
Bytes monoFile(const std::vector<int16_t>& samples, const Bytes& before = {}, const Bytes& after = {})
{
    RiffBuilder b;
    // One channel at 8000 Hz with 2 bytes a frame. The chunks in before and after are put in as
    // they are, so they must bring their own headers.
    b.chunk("fmt ", RiffBuilder::fmt(1, 1, 8000, 2, 16))
        .put(before)
        .chunk("data", RiffBuilder::pcm16(samples))
        .put(after);
    return b.finish();
}

Bytes id3Title(const std::string& title)
{
    // The frame's size counts the text and the encoding byte in front of it, hence the + 1. The
    // two bytes between them are the frame's flags.
    const Bytes frame =
        ascii("TIT2") + Bytes{0, 0, 0, static_cast<unsigned char>(title.size() + 1), 0, 0, 0} + ascii(title);
    // ID3 tag sizes use 7 bits a byte and only the last byte is filled here, so the frame must
    // stay under 128 bytes. The title "Tag" gives a frame of 10 + 4 = 14.
    return ascii("ID3") + Bytes{3, 0, 0, 0, 0, 0, static_cast<unsigned char>(frame.size())} + frame;
}

Bytes infoList(const std::vector<std::pair<std::string, Bytes>>& entries, bool padEntries = true)
{
    // The list type counts as part of the body, so a list without entries still has a size of 4.
    Bytes body = ascii("INFO");
    for (const auto& [id, value] : entries)
        body = body + subChunk(id, value, padEntries);
    return subChunk("LIST", body);
}

std::unique_ptr<WaveDecoder> open(const Bytes& file, std::shared_ptr<AnchorSupport> anchors = nullptr)
{
    auto decoder = std::make_unique<WaveDecoder>();
    // Has to come before openStream, which reads the markers into it. A null support means that
    // markers are not read.
    decoder->setAnchorSupport(std::move(anchors));
    // A refused file comes back as null, which is how the tests tell failure from success.
    if (!decoder->openStream(streamOf(file)))
        return nullptr;
    return decoder;
}

TEST(WaveDecoder, ReadsSamplesAndSeeks)
{
    auto decoder = open(monoFile({0, 16384, -16384, 32767, -32768}));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 5);
    EXPECT_EQ(decoder->getFormat().getNumChannels(), 1);
    EXPECT_EQ(decoder->getFormat().getSampleRate(), 8000.0);
    // The fallback differs from the expected value, so a property that was not set would fail the
    // test.
    EXPECT_EQ(decoder->getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::float64),
              audio::NumberFormat::signed16);

    audio::Signal32 block(1, 3);
    // Three of five samples are read first, then the remaining two, then none. 16384 / 32768 gives
    // 0.5 and -32768 gives exactly -1.
    EXPECT_EQ(decoder->read(block), 3);
    EXPECT_EQ(block.getReadPointer(0)[1], 0.5f);
    EXPECT_EQ(decoder->read(block), 2);
    EXPECT_EQ(block.getReadPointer(0)[1], -1.0f);
    // The place behind the last sample must be silent instead of keeping a value from the read
    // before.
    EXPECT_EQ(block.getReadPointer(0)[2], 0.0f);
    EXPECT_EQ(decoder->read(block), 0);

    EXPECT_TRUE(decoder->setPosition(2));
    EXPECT_EQ(decoder->getPosition(), 2);
    // Position 5 is one behind the last sample. A position out of range is refused, but the
    // decoder still moves to the nearest valid one, here 4, and 0 for a negative one.
    EXPECT_FALSE(decoder->setPosition(5));
    EXPECT_EQ(decoder->getPosition(), 4);
    EXPECT_FALSE(decoder->setPosition(-3));
    EXPECT_EQ(decoder->getPosition(), 0);
}

TEST(WaveDecoder, TailOfAShortEightBitReadIsSilence)
{
    RiffBuilder b;
    b.chunk("fmt ", RiffBuilder::fmt(1, 1, 8000, 1, 8)).chunk("data", Bytes{128, 255, 0});
    auto decoder = open(b.finish());
    ASSERT_TRUE(decoder);
    // Filling the block with 7 shows whether the tail is really written.
    audio::Signal32 block(1, 6, 7.0f);
    EXPECT_EQ(decoder->read(block), 3);
    // Eight-bit samples are unsigned around 128, so 255 gives 127/128 and 0 gives -1. A tail
    // cleared as zero bytes before the conversion would therefore come out as -1, not as silence.
    const float expected[] = {0.0f, 127.0f / 128.0f, -1.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(block.getReadPointer(0)[i], expected[i]) << i;
}

TEST(WaveDecoder, ReadsIntoBlocksOfAnotherChannelCount)
{
    RiffBuilder b;
    b.chunk("fmt ", RiffBuilder::fmt(1, 2, 8000, 4, 16))
        .chunk("data", RiffBuilder::pcm16({16384, -16384, 8192, -8192}));
    auto decoder = open(b.finish());
    ASSERT_TRUE(decoder);
    // The file has two channels. The third channel of the block has no source and must be cleared
    // of its 7s.
    audio::Signal32 three(3, 2, 7.0f);
    EXPECT_EQ(decoder->read(three), 2);
    EXPECT_EQ(three.getReadPointer(1)[1], -0.25f);
    EXPECT_EQ(three.getReadPointer(2)[0], 0.0f);
    // The first read used up both frames, so the second needs a fresh start.
    decoder->setPosition(0);
    audio::Signal32 one(1, 2);
    EXPECT_EQ(decoder->read(one), 2);
    // The second channel is left out, not mixed in: a mix of 8192 and -8192 would give 0 instead
    // of 0.25.
    EXPECT_EQ(one.getReadPointer(0)[1], 0.25f);
}

TEST(WaveDecoder, InfoTitleWinsOverID3WhicheverComesFirst)
{
    // The text ends in a zero byte, which must not become part of the title.
    const Bytes info = infoList({{"INAM", ascii("Info") + Bytes{0}}});
    // The two zero bytes stand behind the tag's stated size and are to be passed over.
    const Bytes id3 = subChunk("ID3 ", id3Title("Tag") + Bytes{0, 0});
    // The same two chunks in both orders, so that the result cannot depend on which is read last.
    for (const Bytes& file : {monoFile({1}, info + id3), monoFile({1}, id3 + info)})
    {
        auto decoder = open(file);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->getProperty<std::string>(metadata::title, ""), "Info");
    }
    // Of two ID3 chunks the first wins; of two INFO lists the last.
    auto twoTags = open(monoFile({1}, subChunk("ID3 ", id3Title("One")) + subChunk("ID3 ", id3Title("Two"))));
    EXPECT_EQ(twoTags->getProperty<std::string>(metadata::title, ""), "One");
    auto twoLists = open(monoFile({1}, infoList({{"INAM", ascii("One")}}) + infoList({{"INAM", ascii("Two")}})));
    EXPECT_EQ(twoLists->getProperty<std::string>(metadata::title, ""), "Two");
}

TEST(WaveDecoder, InfoEntries)
{
    const std::pair<const char*, int> ids[] = {
        {"INAM", metadata::title},   {"IART", metadata::artist}, {"IPRD", metadata::album},
        {"ICRD", metadata::date},    {"IGNR", metadata::genre},  {"ICOP", metadata::copyright},
        {"ICMT", metadata::comment}, {"ISRC", metadata::isrc},   {"TRCK", metadata::trackNumber}};
    std::vector<std::pair<std::string, Bytes>> entries;
    // Odd sizes with their pad bytes, as other writers store them.
    for (const auto& [id, property] : ids)
        entries.emplace_back(id, ascii(std::string("v") + id) + Bytes{0});
    // An id outside the table, which must not disturb the entries that are known.
    entries.emplace_back("IXYZ", ascii("ignored"));
    auto decoder = open(monoFile({1}, infoList(entries)));
    ASSERT_TRUE(decoder);
    // Each value carries its own id, so two properties that were swapped would show up.
    for (const auto& [id, property] : ids)
        EXPECT_EQ(decoder->getProperty<std::string>(property, ""), std::string("v") + id) << id;
}

TEST(WaveDecoder, InfoTextsThatAreNotUtf8AreTakenAsLatin1)
{
    // E9 followed by the end of the text is not valid UTF-8. As Latin-1 it is an e with an acute
    // accent, which UTF-8 writes as C3 A9.
    auto decoder = open(monoFile({1}, infoList({{"IART", Bytes{'C', 'a', 'f', 0xE9, 0}}})));
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::artist, ""), "Caf\xC3\xA9");
}

TEST(WaveDecoder, UnknownChunksAreKeptUpTo65535Bytes)
{
    // A LIST of a type the decoder does not use is kept as an unknown chunk, with its type at the
    // front of the data.
    const Bytes other = subChunk("LIST", ascii("exif") + Bytes{1, 2});
    // The first bext is exactly at the limit and big1 is one byte over it. The second bext repeats
    // an id behind the audio data, and the last id is filled up with zero bytes.
    auto decoder = open(monoFile({1}, subChunk("bext", Bytes(65535, 7)) + subChunk("big1", Bytes(65536, 1)) + other,
                                 subChunk("bext", Bytes{9}) + subChunk(std::string("ab\0\0", 4), Bytes{5})));
    ASSERT_TRUE(decoder);
    const auto unknown = decoder->getProperty<UnknownDataChunks>(metadata::unknownChunks, UnknownDataChunks());
    EXPECT_EQ(unknown.containerKind, 1);
    // What remains is bext, LIST and ab: big1 is too large and the second bext does not count.
    ASSERT_EQ(unknown.chunks.size(), 3u);
    // Sevens rather than a single 9 show that the first chunk of an id is the one kept.
    EXPECT_EQ(unknown.chunks.at("bext"), Bytes(65535, 7));
    EXPECT_EQ(unknown.chunks.at("LIST"), ascii("exif") + Bytes({1, 2}));
    // The id loses its trailing zeros, and the pad byte behind the odd body is not taken as data.
    EXPECT_EQ(unknown.chunks.at("ab"), (Bytes{5}));

    // Padding chunks are not data to carry into an export.
    auto padded = open(
        monoFile({1}, subChunk("JUNK", Bytes(28, 0)) + subChunk("PAD ", Bytes(4, 0)), subChunk("junk", Bytes(3, 0))));
    ASSERT_TRUE(padded);
    EXPECT_TRUE(padded->getProperty<UnknownDataChunks>(metadata::unknownChunks, UnknownDataChunks()).chunks.empty());

    auto plain = open(monoFile({1}));
    EXPECT_TRUE(
        plain->getProperty<UnknownDataChunks>(metadata::unknownChunks, UnknownDataChunks{5, {}}).chunks.empty());
    // The fallback above has no chunks either, so it is this check that shows the property is set
    // even when nothing was found.
    EXPECT_TRUE(plain->hasProperty(metadata::unknownChunks));
}

TEST(WaveDecoder, AcidAndSamplerData)
{
    // The fields are the flags, 8 bytes not looked at here, the beats, the denominator, the
    // numerator and the tempo. FC FF is -4 as a signed 16-bit number, and 00 00 F0 42 is the float
    // 120.
    const Bytes acid =
        subChunk("acid", u32(3) + Bytes(8, 0) + u32(16) + Bytes{0xFC, 0xFF, 7, 0} + Bytes{0, 0, 0xF0, 0x42});
    // The header names unity note 60, a pitch fraction and two loops. Each loop has six fields:
    // id, type, start, end, fraction and count. The first runs from 10 to 20 with count 3, the
    // second from 30 back to 25.
    const Bytes smpl = subChunk("smpl", u32(0) + u32(0) + u32(22676) + u32(60) + u32(0x80000000u) + u32(0) + u32(0) +
                                            u32(2) + u32(0) + u32(0) + u32(0) + u32(10) + u32(20) + u32(0) + u32(3) +
                                            u32(1) + u32(0) + u32(30) + u32(25) + u32(0) + u32(0));
    auto anchors = std::make_shared<AnchorSupport>();
    auto decoder = open(monoFile({1}, acid + smpl), anchors);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->getProperty<int>(metadata::acidFlags, 0), 3);
    EXPECT_EQ(decoder->getProperty<int>(metadata::numberOfBeats, 0), 16);
    EXPECT_EQ(decoder->getProperty<int>(metadata::meterDenominator, 0), -4);
    EXPECT_EQ(decoder->getProperty<int>(metadata::meterNumerator, 0), 7);
    EXPECT_EQ(decoder->getProperty<float>(metadata::tempo, 0.0f), 120.0f);
    EXPECT_EQ(decoder->getProperty<int>(metadata::midiUnityNote, 0), 60);
    // The fraction is a share of 2^32, so 0x80000000 is one half and is given as 50 percent.
    EXPECT_EQ(decoder->getProperty<float>(metadata::pitchFraction, 0.0f), 50.0f);

    const auto list = anchors->getAnchorList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->m_type, AnchorType::samplerLoop);
    EXPECT_EQ(list[0]->m_position, 10);
    // The length is end minus start, 20 - 10.
    EXPECT_EQ(list[0]->m_length, 10);
    EXPECT_EQ(list[0]->getProperty<std::string>(Anchor::nameProperty, ""), "Sampler loop 0");
    EXPECT_EQ(list[0]->getProperty<int>(Anchor::loopCountProperty, -1), 3);
    EXPECT_EQ(list[1]->m_length, 0); // an end before the start gives no length

    // Without an anchor support, neither markers nor sampler data are read; acid is.
    auto plain = open(monoFile({1}, acid + smpl));
    EXPECT_FALSE(plain->hasProperty(metadata::midiUnityNote));
    EXPECT_FALSE(plain->hasProperty(metadata::pitchFraction));
    EXPECT_TRUE(plain->hasProperty(metadata::tempo));
}

Bytes cuePoint(uint32_t id, uint32_t offset)
{
    // The offset is written both as the point's position and as its sample offset, so the tests
    // hold whichever of the two the decoder reads.
    return u32(id) + u32(offset) + ascii("data") + u32(0) + u32(0) + u32(offset);
}

TEST(WaveDecoder, CuePointsLabelsAndRegions)
{
    const Bytes cue =
        subChunk("cue ", u32(4) + cuePoint(1, 100) + cuePoint(2, 200) + cuePoint(3, 300) + cuePoint(4, 400));
    // Point 2 gets a label, point 1 only a note, and point 3 a region of 50 samples with its text.
    // The later label for point 3 comes too late to rename it, and id 9 belongs to no point.
    const Bytes adtl =
        subChunk("LIST", ascii("adtl") + subChunk("labl", u32(2) + ascii("two") + Bytes{0}) +
                             subChunk("note", u32(1) + ascii("n")) +
                             subChunk("ltxt", u32(3) + u32(50) + ascii("rgn ") + Bytes(8, 0) + ascii("region")) +
                             subChunk("labl", u32(3) + ascii("late")) + subChunk("labl", u32(9) + ascii("nobody")));
    auto anchors = std::make_shared<AnchorSupport>();
    // The decoder is gone after this statement, but the anchors stay in the support that the test
    // shares with it.
    ASSERT_TRUE(open(monoFile({1}, cue + adtl), anchors));
    const auto list = anchors->getAnchorList();
    ASSERT_EQ(list.size(), 4u);
    // Points that the list names come first, in the order of the list: 200, then 300. The others
    // follow in the order of the cue chunk: 100, then 400.
    EXPECT_EQ(list[0]->m_position, 200);
    EXPECT_EQ(list[0]->getProperty<std::string>(Anchor::nameProperty, ""), "two");
    EXPECT_EQ(list[1]->m_type, AnchorType::regionMarker);
    EXPECT_EQ(list[1]->m_position, 300);
    EXPECT_EQ(list[1]->m_length, 50);
    EXPECT_EQ(list[1]->getProperty<std::string>(Anchor::nameProperty, ""), "region");
    EXPECT_EQ(list[2]->m_position, 100);
    // The note for point 1 does not serve as a name.
    EXPECT_FALSE(list[2]->hasProperty(Anchor::nameProperty));
    EXPECT_EQ(list[3]->m_position, 400);

    // Labels standing before the cue chunk are not found.
    auto early = std::make_shared<AnchorSupport>();
    ASSERT_TRUE(open(monoFile({1}, adtl + cue), early));
    ASSERT_EQ(early->getAnchorList().size(), 4u);
    for (const auto& anchor : early->getAnchorList())
        EXPECT_FALSE(anchor->hasProperty(Anchor::nameProperty));
}

TEST(WaveDecoder, EmptyChunksAreSkipped)
{
    // Empty chunks before the data and between the markers hide neither.
    const Bytes cue = subChunk("cue ", u32(1) + cuePoint(1, 7));
    const Bytes adtl = subChunk("LIST", ascii("adtl") + subChunk("labl", u32(1) + ascii("mark") + Bytes{0}));
    // Just an id and a size of 0. An empty LIST has not even the four bytes of a list type, so
    // reading one regardless would run into the next chunk.
    const Bytes empty = subChunk("JUNK", {});
    RiffBuilder b;
    b.chunk("fmt ", RiffBuilder::fmt(1, 1, 8000, 2, 16))
        .put(empty + subChunk("LIST", {}))
        .chunk("data", RiffBuilder::pcm16({1, 2, 3}))
        .put(empty + cue + subChunk("LIST", {}) + empty + adtl + empty + subChunk("acid", Bytes(24, 0)));
    auto anchors = std::make_shared<AnchorSupport>();
    auto decoder = open(b.finish(), anchors);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 3);
    audio::Signal32 block(1, 3);
    ASSERT_EQ(decoder->read(block), 3);
    EXPECT_EQ(block.getReadPointer(0)[2], 3.0f / 32768.0f);
    const auto list = anchors->getAnchorList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->m_position, 7);
    EXPECT_EQ(list[0]->getProperty<std::string>(Anchor::nameProperty, ""), "mark");
    // The acid chunk is the last in the file, so its tempo, although 0, shows that the search went
    // on past all the empty chunks.
    EXPECT_TRUE(decoder->hasProperty(metadata::tempo));
}

TEST(WaveDecoder, RF64WithEitherDs64Size)
{
    for (const uint32_t ds64Size : {28u, 32u})
    {
        RiffBuilder b("RF64");
        // The six 32-bit words in front are three 64-bit numbers, low half first: file size 0,
        // data size 6 and sample count 3. The last word, an empty table's length, makes it 28
        // bytes.
        Bytes ds64 = u32(0) + u32(0) + u32(6) + u32(0) + u32(3) + u32(0) + u32(0);
        // Adds four zero bytes for the 32-byte form and changes nothing for the 28-byte one.
        ds64.resize(ds64Size, 0);
        b.chunk("ds64", ds64)
            .chunk("fmt ", RiffBuilder::fmt(1, 1, 8000, 2, 16))
            .chunkWithSize("data", 0xFFFFFFFFu, RiffBuilder::pcm16({100, 200, 300}));
        auto decoder = open(b.finish());
        ASSERT_TRUE(decoder) << ds64Size;
        EXPECT_EQ(decoder->getNumOfSourceSamples(), 3) << ds64Size;
    }
}

TEST(WaveDecoder, EmptyDs64SizesLeaveTheChunkSizesInForce)
{
    RiffBuilder b("RF64");
    // A data size of 0 in ds64 must not replace the real 6 bytes stated by the data chunk, or the
    // file would count as empty.
    b.chunk("ds64", Bytes(28, 0))
        .chunk("fmt ", RiffBuilder::fmt(1, 1, 8000, 2, 16))
        .chunk("data", RiffBuilder::pcm16({100, 200, 300}));
    auto decoder = open(b.finish());
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 3);
}

TEST(WaveDecoder, TruncatedDataCountsOnlyWholeFramesPresent)
{
    RiffBuilder b;
    // The chunk claims 4000 bytes but has 10. At 4 bytes a frame that makes two whole frames, and
    // the last 2 bytes are dropped.
    b.chunk("fmt ", RiffBuilder::fmt(1, 2, 8000, 4, 16)).chunkWithSize("data", 4000, Bytes(10, 1));
    auto decoder = open(b.finish());
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 2);
}

TEST(WaveDecoder, FormatTable)
{
    static const Bytes pcmGuid{1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    static const Bytes floatGuid{3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    auto extensible = [](uint16_t channels, uint16_t blockAlign, uint16_t bits, const Bytes& guid)
    {
        // The 22 is the size of what follows it: 2 bytes of valid bits, 4 of channel mask and 16
        // of guid. The mask 0x3F has six bits set, to match the six channels that the rows pass.
        return RiffBuilder::fmt(0xFFFE, channels, 48000, blockAlign, bits) + Bytes{22, 0} +
               Bytes{static_cast<unsigned char>(bits), 0} + u32(0x3F) + guid;
    };
    struct Case
    {
        const char* name;
        Bytes fmt;
        bool opens;
        audio::NumberFormat format;
    };
    using audio::NumberFormat;
    Bytes shortFmt = RiffBuilder::fmt(1, 1, 8000, 2, 16);
    // Cuts off the last of the 16 bytes, the field with the bits per sample.
    shortFmt.resize(14);
    // A row opens only if the block align equals the channels times the whole bytes of a sample.
    // 12 bits take 2 bytes and are read as 16-bit, while two channels of 24 bits need 6, so 8 is
    // refused. The lowest accepted rate is 50. Rows that do not open leave their number format
    // empty, as it is not compared.
    const Case cases[] = {
        {"pcm 8", RiffBuilder::fmt(1, 2, 8000, 2, 8), true, NumberFormat::unsigned8},
        {"pcm 12 in 16", RiffBuilder::fmt(1, 1, 8000, 2, 12), true, NumberFormat::signed16},
        {"pcm 24", RiffBuilder::fmt(1, 2, 8000, 6, 24), true, NumberFormat::signed24},
        {"pcm 32", RiffBuilder::fmt(1, 1, 8000, 4, 32), true, NumberFormat::signed32},
        {"float 32", RiffBuilder::fmt(3, 1, 8000, 4, 32), true, NumberFormat::float32},
        {"float 64", RiffBuilder::fmt(3, 2, 8000, 16, 64), true, NumberFormat::float64},
        {"extensible pcm 24", extensible(6, 18, 24, pcmGuid), true, NumberFormat::signed24},
        {"extensible float 32", extensible(6, 24, 32, floatGuid), true, NumberFormat::float32},
        {"extensible float 64", extensible(6, 48, 64, floatGuid), true, NumberFormat::float64},
        {"pcm 40 bits", RiffBuilder::fmt(1, 1, 8000, 5, 40), false, {}},
        {"float 16 bits", RiffBuilder::fmt(3, 1, 8000, 2, 16), false, {}},
        {"float with pcm block align", RiffBuilder::fmt(3, 2, 8000, 4, 32), false, {}},
        {"block align too small", RiffBuilder::fmt(1, 8, 8000, 2, 16), false, {}},
        {"block align too large", RiffBuilder::fmt(1, 2, 8000, 8, 24), false, {}},
        {"block align zero", RiffBuilder::fmt(1, 1, 8000, 0, 16), false, {}},
        {"no channels", RiffBuilder::fmt(1, 0, 8000, 0, 16), false, {}},
        {"no bits", RiffBuilder::fmt(1, 1, 8000, 1, 0), false, {}},
        {"rate 49", RiffBuilder::fmt(1, 1, 49, 2, 16), false, {}},
        {"rate 0", RiffBuilder::fmt(1, 1, 0, 2, 16), false, {}},
        {"rate 50", RiffBuilder::fmt(1, 1, 50, 2, 16), true, NumberFormat::signed16},
        {"adpcm", RiffBuilder::fmt(2, 1, 8000, 2, 16), false, {}},
        {"extensible too short", RiffBuilder::fmt(0xFFFE, 1, 8000, 2, 16) + Bytes{0, 0}, false, {}},
        {"extensible other guid", extensible(6, 12, 16, Bytes(16, 0)), false, {}},
        {"fmt of 14 bytes", shortFmt, false, {}},
    };
    for (const auto& c : cases)
    {
        RiffBuilder b;
        // 96 bytes hold at least two frames even at the largest accepted block align of 48, so a
        // refusal comes from the format and not from missing audio.
        b.chunk("fmt ", c.fmt).chunk("data", Bytes(96, 0));
        auto decoder = open(b.finish());
        EXPECT_EQ(decoder != nullptr, c.opens) << c.name;
        if (decoder && c.opens)
        {
            // No row expects signed8, so the fallback cannot pass for a right answer.
            EXPECT_EQ(decoder->getProperty<audio::NumberFormat>(metadata::numberFormat, NumberFormat::signed8),
                      c.format)
                << c.name;
        }
    }
}

TEST(WaveDecoder, MalformedFilesFailOrStayInsideTheirBytes)
{
    const Bytes fmt = RiffBuilder::fmt(1, 1, 8000, 2, 16);
    // Four samples, which is the upper limit for the count in the checks below.
    const Bytes data = subChunk("data", RiffBuilder::pcm16({1, 2, 3, 4}));
    // Adds no fmt or data chunk of its own, so a row can leave them out, damage them or put them
    // in another order.
    auto file = [](const Bytes& chunks, const std::string& form = "RIFF")
    {
        RiffBuilder b(form);
        b.put(chunks);
        return b.finish();
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool opens;
    };
    // Without a usable fmt chunk and some audio data the file is refused. A chunk in front of the
    // data whose size runs past the end also hides the data. Damage in ds64 or in the chunks
    // behind the audio must not stop the file from opening, however large the counts and sizes it
    // states.
    const Case cases[] = {
        {"empty", {}, false},
        {"fifteen bytes", ascii(std::string("RIFF\0\0\0\0WAVEfmt", 15)), false},
        {"not riff", file(subChunk("fmt ", fmt) + data, "RIFX"), false},
        {"not wave", ascii("RIFF") + u32(100) + ascii("AVI ") + subChunk("fmt ", fmt) + data, false},
        {"no fmt", file(data), false},
        {"fmt size zero", file(ascii("fmt ") + u32(0) + data), false},
        {"fmt past the end", file(ascii("fmt ") + u32(1000) + fmt), false},
        {"no data", file(subChunk("fmt ", fmt)), false},
        {"data size zero", file(subChunk("fmt ", fmt) + ascii("data") + u32(0)), false},
        {"chunk size past the end", file(subChunk("fmt ", fmt) + ascii("junk") + u32(0xFFFFFFF0u) + data), false},
        {"ds64 data size huge",
         file(subChunk("ds64", u32(0) + u32(0) + u32(0xFFFFFFFF) + u32(0xFFFFFFFF) + Bytes(12, 0)) +
                  subChunk("fmt ", fmt) + data,
              "RF64"),
         true},
        {"ds64 short", file(subChunk("ds64", Bytes(12, 0xFF)) + subChunk("fmt ", fmt) + data, "RF64"), true},
        {"cue count huge", file(subChunk("fmt ", fmt) + data + subChunk("cue ", u32(0x7FFFFFFF) + cuePoint(1, 1))),
         true},
        {"cue size past the end", file(subChunk("fmt ", fmt) + data + ascii("cue ") + u32(0x10000) + u32(1000)), true},
        {"adtl entry past the list",
         file(subChunk("fmt ", fmt) + data + subChunk("cue ", u32(1) + cuePoint(1, 1)) +
              subChunk("LIST", ascii("adtl") + ascii("labl") + u32(5000) + u32(1) + ascii("x"))),
         true},
        {"labl shorter than its id",
         file(subChunk("fmt ", fmt) + data + subChunk("cue ", u32(1) + cuePoint(1, 1)) +
              subChunk("LIST", ascii("adtl") + subChunk("labl", Bytes{1, 0}))),
         true},
        {"ltxt shorter than its fields",
         file(subChunk("fmt ", fmt) + data + subChunk("cue ", u32(1) + cuePoint(1, 1)) +
              subChunk("LIST", ascii("adtl") + subChunk("ltxt", u32(1) + u32(5)))),
         true},
        {"smpl loop count huge",
         file(subChunk("fmt ", fmt) + data + subChunk("smpl", Bytes(28, 0) + u32(0xFFFFFFFF) + u32(0))), true},
        {"smpl shorter than its header", file(subChunk("fmt ", fmt) + data + subChunk("smpl", Bytes(20, 1))), true},
        {"acid short", file(subChunk("fmt ", fmt) + data + subChunk("acid", Bytes(10, 1))), true},
        {"info entry past the list",
         file(subChunk("fmt ", fmt) + data + subChunk("LIST", ascii("INFOINAM") + u32(900) + ascii("x"))), true},
        {"info list of four bytes", file(subChunk("fmt ", fmt) + data + subChunk("LIST", ascii("INFO"))), true},
        {"list without type", file(subChunk("fmt ", fmt) + data + subChunk("LIST", Bytes{1, 2})), true},
        {"id3 garbage",
         file(subChunk("fmt ", fmt) + data +
              subChunk("ID3 ", ascii("ID3") + Bytes{3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 'T'})),
         true},
        {"truncated chunk header", file(subChunk("fmt ", fmt) + data + ascii("LI")), true},
    };
    for (const auto& c : cases)
    {
        // A fresh support for each row, so anchors from one file cannot be mistaken for those of
        // the next.
        auto anchors = std::make_shared<AnchorSupport>();
        auto decoder = open(c.bytes, anchors);
        EXPECT_EQ(decoder != nullptr, c.opens) << c.name;
        if (!decoder)
        {
            // A refused file must not leave markers behind in the caller's support.
            EXPECT_TRUE(anchors->getAnchorList().empty()) << c.name;
            continue;
        }
        EXPECT_LE(decoder->getNumOfSourceSamples(), 4) << c.name;
        // Longer than the four samples a file can have, so one read has to deliver everything the
        // decoder announced and the next one nothing.
        audio::Signal32 block(1, 16);
        EXPECT_EQ(decoder->read(block), decoder->getNumOfSourceSamples()) << c.name;
        EXPECT_EQ(decoder->read(block), 0) << c.name;
    }
}
} // namespace
} // namespace waveDecoderTest
