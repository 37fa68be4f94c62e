/*
 * Encodes noise, constant signals or silence with WaveEncoder and checks the resulting Wave bytes,
 * either at fixed offsets or by walking the chunks. A test sets the properties and anchors first,
 * creates the stream encoder, writes the samples and closes, because the chunks behind the data
 * and the final sizes can only be settled once the sample count is known. Encoder and test share
 * the stream, so the bytes can still be read after the encoder is gone. Where the sample count or
 * metadata has to survive a round trip, WaveDecoder reads the same bytes back. The fixed offsets
 * rest on the header layout that the first test pins down, so a change there moves the numbers in
 * the others.
 */
#include "files/wav/WaveEncoder.h"
#include "core/streams/MemoryStream.h"
#include "files/metadata/MetaPicture.h"
#include "files/metadata/MetadataIds.h"
#include "files/metadata/UnknownDataChunks.h"
#include "files/wav/WaveDecoder.h"
#include "model/content/AnchorSupport.h"
#include "tests/files/support/FilesTestSupport.h"
#include "tests/files/support/SparseStream.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velmor;
using namespace velmor::files;
using audio::NumberFormat;
using zelvane::test::Bytes;
using zelvane::test::le16;
using zelvane::test::le32;
using zelvane::test::text;

namespace
{
// Compared as a whole with the encoder's warning, so a change of wording there has to be made here
// too.
const char* const anchorWarning = "Some anchors could not be saved due to the 4GB limit of the Wave file format. "
                                  "Please save as Wave64 to preserve the anchors.";

/** Encodes frames of noise into memory and returns the file's bytes. */
Bytes encode(const audio::AudioFormat& format, NumberFormat numberFormat, int frames,
             const std::function<void(WaveEncoder&)>& prepare = nullptr)
{
    // The order matters: the number format is set first, so prepare may still override it, and
    // both come before createStreamEncoder, which needs the format to write the header.
    WaveEncoder encoder;
    encoder.setProperty(metadata::numberFormat, numberFormat, false);
    if (prepare)
        prepare(encoder);
    auto stream = std::make_shared<MemoryStream>();
    // EXPECT is used rather than ASSERT because a fatal assertion returns without a value, which a
    // function returning Bytes can't do. After a failure the helper goes on and returns whatever
    // the stream holds.
    EXPECT_TRUE(encoder.createStreamEncoder(stream, format));
    // With 0 frames nothing is written, and the file consists of the header and the metadata
    // chunks.
    if (frames > 0)
    {
        EXPECT_EQ(encoder.write(zelvane::test::makeNoise(format.getNumChannels(), frames)), frames);
    }
    EXPECT_TRUE(encoder.closeEncoder());
    return zelvane::test::bytesOf(*stream);
}

/** Offset of the first chunk with the id behind the file header, or 0. */
size_t findChunk(const Bytes& file, const std::string& id)
{
    // The first chunk follows "RIFF", the 32-bit size and "WAVE", 12 bytes in total. No match can
    // therefore lie at 0, which leaves 0 free to mean "not found".
    size_t at = 12;
    // Both the id and the size of a chunk must lie inside the file before they are read.
    while (at + 8 <= file.size())
    {
        if (text(file, at, 4) == id)
            return at;
        const uint32_t size = le32(file, at + 4);
        // Chunks start at even offsets, but the size field leaves the pad byte out, so it is added
        // here. A data chunk at 78 with 7 bytes leads to 78 + 8 + 7 + 1 = 94.
        at += 8 + size + (size & 1);
    }
    return 0;
}

// An empty name leaves the name property unset instead of storing an empty string.
std::shared_ptr<Anchor> makeAnchor(AnchorType type, long long position, long long length, const std::string& name)
{
    auto anchor = std::make_shared<Anchor>(type, position, length);
    if (!name.empty())
        anchor->setProperty(Anchor::nameProperty, name, false);
    return anchor;
}

// Pins the header for plain PCM: 12 bytes of file header, JUNK with 8 + 32 bytes, fmt with 8 + 18
// bytes and the 8 bytes that open the data chunk, so the samples start at 86.
TEST(WaveEncoder, StereoSixteenBitLayout)
{
    // An odd frame count still gives an even data size here, 4004 bytes at 4 bytes per frame, so
    // no pad byte enters the sums.
    const int frames = 1001;
    const Bytes file = encode(zelvane::test::makeAudioFormat(2), NumberFormat::signed16, frames);
    ASSERT_EQ(file.size(), 86u + 4u * frames);
    EXPECT_EQ(text(file, 0, 4), "RIFF");
    // The size in the file header leaves out the first 8 bytes: 86 + 4004 - 8 = 78 + 4004.
    EXPECT_EQ(le32(file, 4), 78u + 4u * frames);
    EXPECT_EQ(text(file, 8, 4), "WAVE");
    EXPECT_EQ(text(file, 12, 4), "JUNK");
    // These 32 bytes are kept free in front of fmt so that a ds64 chunk can take their place once
    // the file outgrows 32-bit sizes, without moving any samples.
    EXPECT_EQ(le32(file, 16), 32u);
    EXPECT_EQ(text(file, 52, 4), "fmt ");
    EXPECT_EQ(le32(file, 56), 18u);
    EXPECT_EQ(le16(file, 60), 1);       // PCM
    EXPECT_EQ(le16(file, 62), 2);       // channels
    EXPECT_EQ(le32(file, 64), 44100u);  // rate
    EXPECT_EQ(le32(file, 68), 176400u); // bytes per second
    EXPECT_EQ(le16(file, 72), 4);       // block align
    EXPECT_EQ(le16(file, 74), 16);      // bits
    EXPECT_EQ(le16(file, 76), 0);       // extra size
    EXPECT_EQ(text(file, 78, 4), "data");
    EXPECT_EQ(le32(file, 82), 4u * frames);
}

// Integer formats carry tag 1 and floating point formats tag 3. With a single channel the block
// align equals the bytes per sample, so it must be bits / 8.
TEST(WaveEncoder, NumberFormatTable)
{
    struct Case
    {
        NumberFormat format;
        uint16_t tag;
        uint16_t bits;
    };
    const Case cases[] = {{NumberFormat::unsigned8, 1, 8}, {NumberFormat::signed16, 1, 16},
                          {NumberFormat::signed24, 1, 24}, {NumberFormat::signed32, 1, 32},
                          {NumberFormat::float32, 3, 32},  {NumberFormat::float64, 3, 64}};
    for (const auto& c : cases)
    {
        const Bytes file = encode(zelvane::test::makeAudioFormat(1), c.format, 10);
        EXPECT_EQ(le16(file, 60), c.tag);
        EXPECT_EQ(le16(file, 74), c.bits);
        EXPECT_EQ(le16(file, 72), c.bits / 8);
    }
}

TEST(WaveEncoder, RefusesFormatsItCannotStore)
{
    // These values can't belong to any of the six formats in the table test, since those are
    // accepted.
    for (const int format : {1, 7, -1})
    {
        WaveEncoder encoder;
        encoder.setProperty(metadata::numberFormat, static_cast<NumberFormat>(format), false);
        auto stream = std::make_shared<MemoryStream>();
        EXPECT_FALSE(encoder.createStreamEncoder(stream, zelvane::test::makeAudioFormat(2))) << format;
        // A refusal has to come before the first byte is written, so that the stream stays empty.
        EXPECT_EQ(stream->getLength(), 0);
    }
    // The number format stays at its default here, so the refusal is due to the audio format
    // alone.
    WaveEncoder encoder;
    auto stream = std::make_shared<MemoryStream>();
    EXPECT_FALSE(encoder.createStreamEncoder(stream, audio::AudioFormat()));
    EXPECT_FALSE(encoder.createStreamEncoder(stream, zelvane::test::makeAudioFormat(2, 0.0)));
    EXPECT_EQ(stream->getLength(), 0);
}

// More than two channels switch fmt to the extensible form: 40 bytes instead of 18, tag 0xFFFE,
// and the real sample type moved into a GUID. The 22 extra bytes push the next chunk from 78 to
// 100, and a fact chunk of 12 bytes puts data at 112.
TEST(WaveEncoder, MultichannelMaskAndSubFormat)
{
    using audio::SpeakerId;
    auto formatOf = [](std::vector<SpeakerId> speakers)
    {
        audio::AudioFormat format;
        format.setSpeakers(std::move(speakers));
        format.setSampleRate(48000.0);
        return format;
    };
    const std::vector<SpeakerId> surround{SpeakerId::left,         SpeakerId::right,
                                          SpeakerId::center,       SpeakerId::lowFrequencyEffects,
                                          SpeakerId::leftSurround, SpeakerId::rightSurround};
    // The two GUIDs differ only in the first byte, which repeats the tag 1 or 3 of the short form.
    static const unsigned char pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    static const unsigned char floatGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    struct Case
    {
        const char* name;
        std::vector<SpeakerId> speakers;
        NumberFormat format;
        uint32_t mask;
        const unsigned char* guid;
    };
    // The six speakers of 5.1 give the bits 0 to 5, hence 0x3F. In "with S" only left and right
    // set a bit: neither the surround nor the center behind it does, although a center counts in
    // 5.1. In "top" the mono speaker takes the center's bit 0x4, even though it follows speakers
    // with higher bits.
    const Case cases[] = {
        {"5.1 24-bit", surround, NumberFormat::signed24, 0x3F, pcmGuid},
        {"5.1 float", surround, NumberFormat::float32, 0x3F, floatGuid},
        {"5.1 double", surround, NumberFormat::float64, 0x3F, floatGuid},
        {"with S",
         {SpeakerId::left, SpeakerId::right, SpeakerId::surround, SpeakerId::center},
         NumberFormat::signed16,
         0x3,
         pcmGuid},
        {"top",
         {SpeakerId::topFrontLeft, SpeakerId::topRearRight, SpeakerId::mono},
         NumberFormat::signed16,
         0x1000 | 0x20000 | 0x4,
         pcmGuid},
    };
    for (const auto& c : cases)
    {
        const Bytes file = encode(formatOf(c.speakers), c.format, 3);
        EXPECT_EQ(le32(file, 56), 40u) << c.name;
        EXPECT_EQ(le16(file, 60), 0xFFFE) << c.name;
        EXPECT_EQ(le16(file, 76), 22) << c.name;
        // The valid bits at 78 must equal the container bits at 74, as no format here leaves bits
        // of its container unused.
        EXPECT_EQ(le16(file, 78), le16(file, 74)) << c.name;
        EXPECT_EQ(le32(file, 80), c.mask) << c.name;
        EXPECT_TRUE(std::equal(c.guid, c.guid + 16, file.begin() + 84)) << c.name;
        EXPECT_EQ(text(file, 100, 4), "fact") << c.name;
        // The fact chunk counts frames, not samples over all channels: 3, not 18, for the 5.1
        // cases.
        EXPECT_EQ(le32(file, 108), 3u) << c.name;
        EXPECT_EQ(text(file, 112, 4), "data") << c.name;
    }
}

TEST(WaveEncoder, OddEightBitDataIsPaddedButTheSizeCountsOnlySamples)
{
    // Seven mono bytes end at an odd offset, so a zero byte follows at 93. The data size stays 7,
    // while the size in the file header includes the pad byte: 94 - 8 = 86.
    const Bytes file = encode(zelvane::test::makeAudioFormat(1), NumberFormat::unsigned8, 7);
    ASSERT_EQ(file.size(), 86u + 8u);
    EXPECT_EQ(le32(file, 82), 7u);
    EXPECT_EQ(file[86 + 7], 0);
    EXPECT_EQ(le32(file, 4), file.size() - 8);

    // A decoder that took the pad byte for a sample would report 8.
    WaveDecoder decoder;
    ASSERT_TRUE(decoder.openStream(zelvane::test::streamOf(file)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 7);
}

TEST(WaveEncoder, ClippingWarningOnlyForIntegerFormats)
{
    for (const auto format : {NumberFormat::signed16, NumberFormat::unsigned8, NumberFormat::float32})
    {
        WaveEncoder encoder;
        encoder.setProperty(metadata::numberFormat, format, false);
        ASSERT_TRUE(encoder.createStreamEncoder(std::make_shared<MemoryStream>(), zelvane::test::makeAudioFormat(1)));
        // 1.5 lies beyond full scale. Integer formats have to clip it, whereas float32 can store
        // it as it is. Four clipped samples still give a single warning.
        encoder.write(audio::Signal32(1, 4, 1.5f));
        std::list<std::string> warnings;
        encoder.getWarnings(warnings);
        EXPECT_EQ(warnings.size(), format == NumberFormat::float32 ? 0u : 1u);
        encoder.closeEncoder();
    }
}

TEST(WaveEncoder, MetadataChunkOrderAndContents)
{
    // The anchors mix labels, a region and a loop, because the three kinds end up in different
    // chunks: the loop belongs to smpl and must not count as a cue point.
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->appendAnchor(makeAnchor(AnchorType::label, 5, 0, "abcd"));
    anchors->appendAnchor(makeAnchor(AnchorType::regionMarker, 7, 3, "region"));
    anchors->appendAnchor(makeAnchor(AnchorType::samplerLoop, 2, 4, ""));
    anchors->appendAnchor(makeAnchor(AnchorType::label, 9, 0, "abcde"));
    UnknownDataChunks unknown;
    unknown.chunks["bext"] = Bytes{1, 2, 3};
    // A kept chunk named "data" would collide with the samples, so it must be missing from the
    // order below. The 3 bytes of "bext" also make the walk step over a pad byte.
    unknown.chunks["data"] = Bytes{9, 9};
    const Bytes file =
        encode(zelvane::test::makeAudioFormat(2), NumberFormat::signed16, 20,
               [&](WaveEncoder& e)
               {
                   e.setAnchorSupport(anchors);
                   e.setProperty(metadata::genre, std::string("Jazz"), false);
                   e.setProperty(metadata::firstPicture + 3, MetaPicture{"", 3, MetaPicture::png, {1, 2}}, false);
                   e.setProperty(metadata::unknownChunks, unknown, false);
                   e.setProperty(metadata::tempo, 98.5f, false);
               });

    std::vector<std::string> order;
    // Starts right behind the samples: 86 bytes of header plus 20 frames of 4 bytes.
    for (size_t at = 86 + 80; at + 8 <= file.size();)
    {
        order.push_back(text(file, at, 4));
        const uint32_t size = le32(file, at + 4);
        at += 8 + size + (size & 1);
    }
    // The first LIST holds the anchor labels; the genre goes into the second. The picture brings
    // in ID3 and the tempo acid.
    EXPECT_EQ(order, (std::vector<std::string>{"cue ", "LIST", "smpl", "LIST", "ID3 ", "bext", "acid"}));

    const size_t cue = findChunk(file, "cue ");
    EXPECT_EQ(le32(file, cue + 8), 3u);
    // The points start 12 bytes into the chunk, after id, size and count, and take 24 bytes each.
    // The second one is the region at 7, whose block start is 7 x 4 = 28.
    EXPECT_EQ(le32(file, cue + 12 + 24 + 4), 7u);   // second point's position
    EXPECT_EQ(le32(file, cue + 12 + 24 + 16), 28u); // block start = position x block align

    const size_t adtl = findChunk(file, "LIST");
    EXPECT_EQ(text(file, adtl + 8, 4), "adtl");
    // A four-letter label: cue id, text, zero (9 bytes) and a pad byte that the size leaves out.
    EXPECT_EQ(text(file, adtl + 12, 4), "labl");
    EXPECT_EQ(le32(file, adtl + 16), 9u);
    // The first entry takes 8 + 9 + 1 = 18 bytes. The next label is "abcde" with 4 + 5 + 1 = 10
    // bytes, not the region, whose name would need 11; so region names don't come between the
    // labels.
    EXPECT_EQ(text(file, adtl + 12 + 18, 4), "labl");
    EXPECT_EQ(le32(file, adtl + 12 + 22), 10u);

    const size_t acid = findChunk(file, "acid");
    EXPECT_EQ(le32(file, acid + 4), 24u);
    EXPECT_EQ(le16(file, acid + 8 + 16), 4);
    EXPECT_EQ(le16(file, acid + 8 + 18), 4);
    float tempo;
    // Copies the bytes because the offset need not be aligned for a float.
    std::memcpy(&tempo, file.data() + acid + 8 + 20, 4);
    EXPECT_EQ(tempo, 98.5f);
    EXPECT_EQ(le32(file, 4), file.size() - 8);
}

TEST(WaveEncoder, AnchorSupportWithoutMarkersWritesNoCueOrAdtl)
{
    auto loopsOnly = std::make_shared<AnchorSupport>();
    loopsOnly->appendAnchor(std::make_shared<Anchor>(AnchorType::samplerLoop, 1, 2));
    // Covers an empty anchor list and one with nothing but a loop. Neither may produce a cue chunk
    // or a LIST, and only the loop calls for smpl.
    for (const auto& anchors : {std::make_shared<AnchorSupport>(), loopsOnly})
    {
        const Bytes file = encode(zelvane::test::makeAudioFormat(1), NumberFormat::signed16, 4,
                                  [&](WaveEncoder& e) { e.setAnchorSupport(anchors); });
        EXPECT_EQ(findChunk(file, "cue "), 0u);
        EXPECT_EQ(findChunk(file, "LIST"), 0u);
        EXPECT_EQ(findChunk(file, "smpl") != 0u, anchors == loopsOnly);
    }
}

// A fact chunk is expected for floating point samples and for the extensible form, so 24-bit PCM
// with 6 channels has one while stereo 16-bit PCM has none.
TEST(WaveEncoder, FilesOtherThanPlainPcmCarryTheirOwnFrameCount)
{
    // A fact chunk kept from a longer source file must not reach the new one.
    UnknownDataChunks kept;
    kept.chunks["fact"] = {0x40, 0x42, 0x0F, 0x00};
    // PEAK describes the samples of the old file as well, so it must be dropped for every format
    // here, while "bext" has to pass through.
    kept.chunks["PEAK"] = Bytes(24, 1);
    kept.chunks["bext"] = Bytes(4, 2);
    struct Case
    {
        NumberFormat format;
        int channels;
        bool fact;
    };
    for (const Case c : {Case{NumberFormat::float32, 2, true}, Case{NumberFormat::float64, 1, true},
                         Case{NumberFormat::float32, 6, true}, Case{NumberFormat::signed16, 2, false},
                         Case{NumberFormat::signed24, 6, true}, Case{NumberFormat::unsigned8, 1, false}})
    {
        const Bytes file = encode(zelvane::test::makeAudioFormat(c.channels), c.format, 1234,
                                  [&](WaveEncoder& e) { e.setProperty(metadata::unknownChunks, kept, false); });
        std::vector<std::string> ids;
        for (size_t at = 12; at + 8 <= file.size(); at += 8 + le32(file, at + 4) + (le32(file, at + 4) & 1))
            ids.push_back(text(file, at, 4));
        const std::vector<std::string> expected = c.fact
                                                      ? std::vector<std::string>{"JUNK", "fmt ", "fact", "data", "bext"}
                                                      : std::vector<std::string>{"JUNK", "fmt ", "data", "bext"};
        EXPECT_EQ(ids, expected) << static_cast<int>(c.format);
        if (c.fact)
        {
            const size_t fact = findChunk(file, "fact");
            EXPECT_EQ(le32(file, fact + 4), 4u);
            // The count must be the 1234 frames written here, not the one in the kept chunk.
            EXPECT_EQ(le32(file, fact + 8), 1234u);
        }
    }
}

// A unity note without a tempo is enough for an acid chunk, which then gets the tempo 120. The
// smpl chunk also needs an anchor support to be set, even an empty one, as the second half shows.
TEST(WaveEncoder, UnityNoteAloneWritesAcidAndSampler)
{
    const Bytes withAnchors = encode(zelvane::test::makeAudioFormat(1), NumberFormat::signed16, 4,
                                     [](WaveEncoder& e)
                                     {
                                         e.setAnchorSupport(std::make_shared<AnchorSupport>());
                                         e.setProperty(metadata::midiUnityNote, 61, false);
                                     });
    const size_t acid = findChunk(withAnchors, "acid");
    ASSERT_NE(acid, 0u);
    EXPECT_EQ(le32(withAnchors, acid + 8), 0u);
    EXPECT_EQ(le32(withAnchors, acid + 20), 0u);
    float tempo;
    std::memcpy(&tempo, withAnchors.data() + acid + 28, 4);
    EXPECT_EQ(tempo, 120.0f);
    const size_t smpl = findChunk(withAnchors, "smpl");
    ASSERT_NE(smpl, 0u);
    // 1,000,000,000 / 44100 = 22675.7, rounded to the nearest integer instead of cut off.
    EXPECT_EQ(le32(withAnchors, smpl + 8 + 8), 22676u); // sample period in ns at 44.1 kHz
    EXPECT_EQ(le32(withAnchors, smpl + 8 + 12), 61u);

    const Bytes without = encode(zelvane::test::makeAudioFormat(1), NumberFormat::signed16, 4,
                                 [](WaveEncoder& e) { e.setProperty(metadata::midiUnityNote, 61, false); });
    EXPECT_NE(findChunk(without, "acid"), 0u);
    EXPECT_EQ(findChunk(without, "smpl"), 0u);
}

TEST(WaveEncoder, PitchFraction)
{
    // The field holds the fraction of a semitone scaled to 2^32, so 50 cents become 0.5 x 2^32 =
    // 0x80000000. At 100 cents the result would no longer fit into 32 bits; values from there on,
    // and negative ones, are stored as 0.
    const std::pair<float, uint32_t> cases[] = {
        {0.0f, 0u}, {50.0f, 0x80000000u}, {-3.0f, 0u}, {100.0f, 0u}, {250.0f, 0u}};
    for (const auto& [centsOfCase, expected] : cases)
    {
        // A lambda may not capture a structured binding before C++20.
        const float cents = centsOfCase;
        const Bytes file = encode(zelvane::test::makeAudioFormat(1), NumberFormat::signed16, 1,
                                  [&](WaveEncoder& e)
                                  {
                                      // The pitch fraction is stored in smpl, which is not written
                                      // without an anchor support.
                                      e.setAnchorSupport(std::make_shared<AnchorSupport>());
                                      e.setProperty(metadata::pitchFraction, cents, false);
                                  });
        EXPECT_EQ(le32(file, findChunk(file, "smpl") + 8 + 16), expected) << cents;
    }
}

// Pictures go only to ID3 and a genre alone only to the INFO list, so neither chunk appears
// without a reason of its own.
TEST(WaveEncoder, PictureAloneWritesID3WithoutInfoAndGenreAloneWritesInfo)
{
    const Bytes picture =
        encode(zelvane::test::makeAudioFormat(1), NumberFormat::signed16, 2,
               [](WaveEncoder& e) {
                   e.setProperty(metadata::firstPicture, MetaPicture{"d", 0, MetaPicture::jpeg, {7}}, false);
               });
    EXPECT_NE(findChunk(picture, "ID3 "), 0u);
    EXPECT_EQ(findChunk(picture, "LIST"), 0u);

    const Bytes genre = encode(zelvane::test::makeAudioFormat(1), NumberFormat::signed16, 2,
                               [](WaveEncoder& e) { e.setProperty(metadata::genre, std::string("Pop"), false); });
    const size_t list = findChunk(genre, "LIST");
    ASSERT_NE(list, 0u);
    EXPECT_EQ(text(genre, list + 8, 8), "INFOIGNR");
    EXPECT_EQ(le32(genre, list + 16), 4u);
    // The explicit length keeps the terminating zero in the expected string; built from the
    // literal alone, it would stop after "Pop". The zero counts in the chunk's size of 4.
    EXPECT_EQ(text(genre, list + 20, 4), std::string("Pop\0", 4));
    EXPECT_EQ(findChunk(genre, "ID3 "), 0u);
}

// The type of the property is not checked until the chunks are written, so creating the encoder
// succeeds and closing throws. The encoder is destroyed right afterwards, so the test also relies
// on its destructor letting no exception out.
TEST(WaveEncoder, UnknownChunksOfAnotherTypeThrow)
{
    WaveEncoder encoder;
    encoder.setProperty(metadata::unknownChunks, 5, false);
    ASSERT_TRUE(encoder.createStreamEncoder(std::make_shared<MemoryStream>(), zelvane::test::makeAudioFormat(1)));
    EXPECT_THROW(encoder.closeEncoder(), std::runtime_error);
}

TEST(WaveEncoder, AnchorsPastThirtyTwoBitsAreDroppedWithAWarning)
{
    auto anchors = std::make_shared<AnchorSupport>();
    // The last position that fits into 32 bits and the first that doesn't. One frame apart, they
    // pin the exact limit.
    anchors->appendAnchor(makeAnchor(AnchorType::label, 0xFFFFFFFFLL, 0, "last"));
    anchors->appendAnchor(makeAnchor(AnchorType::label, 0x100000000LL, 0, "beyond"));
    WaveEncoder encoder;
    encoder.setAnchorSupport(anchors);
    auto stream = std::make_shared<MemoryStream>();
    ASSERT_TRUE(encoder.createStreamEncoder(stream, zelvane::test::makeAudioFormat(1)));
    // No samples are written: anchors may lie far beyond the end of the data and are still stored.
    ASSERT_TRUE(encoder.closeEncoder());
    const Bytes file = zelvane::test::bytesOf(*stream);
    const size_t cue = findChunk(file, "cue ");
    EXPECT_EQ(le32(file, cue + 8), 1u);
    // Offset 20 within a cue point is its last field, the sample offset.
    EXPECT_EQ(le32(file, cue + 12 + 20), 0xFFFFFFFFu);
    std::list<std::string> warnings;
    encoder.getWarnings(warnings);
    EXPECT_EQ(warnings, std::list<std::string>{anchorWarning});
}

TEST(WaveEncoder, DestroyingAStreamEncoderCompletesTheStream)
{
    // Declared outside the inner scope so that it outlives the encoder, whose destructor must then
    // fill in the sizes that closeEncoder would have written. Ten stereo frames at the default 16
    // bits make 40 bytes.
    auto stream = std::make_shared<MemoryStream>();
    {
        WaveEncoder encoder;
        ASSERT_TRUE(encoder.createStreamEncoder(stream, zelvane::test::makeAudioFormat(2)));
        encoder.write(zelvane::test::makeNoise(2, 10));
    }
    const Bytes file = zelvane::test::bytesOf(*stream);
    EXPECT_EQ(le32(file, 82), 40u);
    EXPECT_EQ(le32(file, 4), file.size() - 8);
}

/** Writes blocks of silence until dataBytes bytes are written (a multiple of the block align). */
void writeBytes(WaveEncoder& encoder, int channels, int bytesPerSample, uint64_t dataBytes)
{
    // Any remainder of this division would be lost, hence the demand for a multiple of the block
    // align.
    const uint64_t frames = dataBytes / static_cast<uint64_t>(channels * bytesPerSample);
    const int blockFrames = 1 << 14;
    const audio::Signal32 block(channels, blockFrames, 0.0f);
    uint64_t done = 0;
    while (done + blockFrames <= frames)
    {
        // A fatal assertion leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_EQ(encoder.write(block), blockFrames);
        done += blockFrames;
    }
    if (done < frames)
    {
        // The last, shorter block. For 2^32 - 128 bytes at 64 bytes per frame, 4095 full blocks
        // are followed by 16382 frames.
        const int rest = static_cast<int>(frames - done);
        ASSERT_EQ(encoder.write(audio::Signal32(channels, rest, 0.0f)), rest);
    }
}

TEST(WaveEncoder, FourGigabytesTurnTheFileIntoRF64)
{
    struct Case
    {
        const char* name;
        int channels;
        NumberFormat format;
        uint64_t dataBytes;
        bool withMetadata;
        bool rf64;
    };
    // The cases sit on both sides of the limit. With 8 channels the header takes 120 bytes, so
    // 2^32 - 128 data bytes give a file of 2^32 - 8, which still fits. In the last case the data
    // size alone would fit into 32 bits, but the 86 bytes of header push the file past them.
    const Case cases[] = {
        {"exactly 2^32 data bytes", 8, NumberFormat::float64, 1ULL << 32, false, true},
        {"file just below 4 GiB", 8, NumberFormat::float64, (1ULL << 32) - 128, false, false},
        {"data fits but the file does not", 2, NumberFormat::signed16, (1ULL << 32) - 4, true, true},
    };
    for (const auto& c : cases)
    {
        auto stream = std::make_shared<zelvane::test::SparseStream>();
        WaveEncoder encoder;
        encoder.setProperty(metadata::numberFormat, c.format, false);
        if (c.withMetadata)
            encoder.setProperty(metadata::comment, std::string(200, 'c'), false);
        ASSERT_TRUE(encoder.createStreamEncoder(stream, zelvane::test::makeAudioFormat(c.channels)));
        // The header is complete at this point, so the position is that of the first sample, and
        // the data size is the 4 bytes before it. This holds for the short and the extensible
        // header alike.
        const long long dataStart = stream->getPosition();
        writeBytes(encoder, c.channels, c.format == NumberFormat::float64 ? 8 : 2, c.dataBytes);
        ASSERT_TRUE(encoder.closeEncoder());

        const long long length = stream->getLength();
        const uint32_t magic = stream->u32At(0);
        EXPECT_EQ(magic, c.rf64 ? 0x34364652u : 0x46464952u) << c.name; // "RF64" : "RIFF"
        if (c.rf64)
        {
            // Both 32-bit sizes are set to 0xFFFFFFFF in RF64, and the true values stand in ds64
            // at the place of the JUNK chunk: file size less 8, data size and frame count, 8 bytes
            // each.
            EXPECT_EQ(stream->u32At(4), 0xFFFFFFFFu) << c.name;
            EXPECT_EQ(stream->u32At(12), 0x34367364u) << c.name; // "ds64"
            EXPECT_EQ(stream->u64At(20), static_cast<uint64_t>(length - 8)) << c.name;
            EXPECT_EQ(stream->u64At(28), c.dataBytes) << c.name;
            EXPECT_EQ(stream->u64At(36), c.dataBytes / (c.channels * (c.format == NumberFormat::float64 ? 8 : 2)));
            EXPECT_EQ(stream->u32At(dataStart - 4), 0xFFFFFFFFu) << c.name;
        }
        else
        {
            EXPECT_EQ(stream->u32At(4), static_cast<uint32_t>(length - 8)) << c.name;
            EXPECT_EQ(stream->u32At(dataStart - 4), static_cast<uint32_t>(c.dataBytes)) << c.name;
        }

        WaveDecoder decoder;
        // The decoder reads from the stream the encoder has just written, so it has to be rewound
        // first.
        stream->setPosition(0);
        ASSERT_TRUE(decoder.openStream(stream)) << c.name;
        EXPECT_EQ(static_cast<uint64_t>(decoder.getNumOfSourceSamples()),
                  c.dataBytes / (c.channels * (c.format == NumberFormat::float64 ? 8 : 2)))
            << c.name;
        if (c.withMetadata)
        {
            // The comment lies behind the samples, so finding it requires the data size from ds64
            // instead of the 0xFFFFFFFF in the chunk itself.
            EXPECT_EQ(decoder.getProperty<std::string>(metadata::comment, ""), std::string(200, 'c'));
        }
    }
}
} // namespace
