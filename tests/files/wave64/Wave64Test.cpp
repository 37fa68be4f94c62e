// The Wave64 decoder and encoder: the layout we write, round trips of samples and metadata,
// hostile chunk sizes, and files written by sox and ffmpeg.
#include "files/metadata/MetadataIds.h"
#include "files/wave64/Wave64Decoder.h"
#include "files/wave64/Wave64Encoder.h"
#include "files/wave64/Wave64Guids.h"
#include "model/content/AnchorSupport.h"
#include "tests/files/support/FilesTestSupport.h"
#include "tests/files/support/ToolMadeFile.h"

#include <gtest/gtest.h>

namespace wave64Test
{
using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;
namespace guids = velmor::riff::wave64_guids;

namespace
{
// Writes a whole file to memory and returns its bytes. Number format, texts and anchors are set
// before createStreamEncoder, and the bytes are taken only after closeEncoder. The checks are
// EXPECT because ASSERT returns without a value, which does not compile in a function returning
// Bytes.
Bytes encode(int channels, int frames, audio::NumberFormat format, std::shared_ptr<AnchorSupport> anchors = nullptr,
             const std::vector<std::pair<int, std::string>>& texts = {})
{
    auto stream = std::make_shared<MemoryStream>();
    Wave64Encoder encoder;
    encoder.setProperty(metadata::numberFormat, format, false);
    for (const auto& [id, text] : texts)
        encoder.setProperty(id, text, false);
    encoder.setAnchorSupport(anchors);
    EXPECT_TRUE(encoder.createStreamEncoder(stream, makeAudioFormat(channels)));
    if (frames > 0)
    {
        EXPECT_EQ(encoder.write(makeNoise(channels, frames)), frames);
    }
    EXPECT_TRUE(encoder.closeEncoder());
    return bytesOf(*stream);
}

Bytes guid(const guids::Guid& id)
{
    return Bytes(id.begin(), id.end());
}

/** A Wave64 file put together from raw chunks: Riff, Wave, then the chunks as given. */
Bytes wave64Of(const std::vector<std::pair<guids::Guid, Bytes>>& chunks, uint64_t forcedSize = 0, size_t forcedAt = 99)
{
    // The eight size bytes after the Riff id stay zero, so tests that open such a file also need
    // the decoder to accept a zero there.
    Bytes out = guid(guids::Riff);
    out.resize(out.size() + 8, 0);
    const Bytes wave = guid(guids::Wave);
    out.insert(out.end(), wave.begin(), wave.end());
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        const Bytes id = guid(chunks[i].first);
        out.insert(out.end(), id.begin(), id.end());
        // The size counts the 24-byte header but not the padding: the 36-byte marker payload used
        // below gives 60, while its chunk takes up 64 bytes. The default forcedAt of 99 lies past
        // the end of the lists used here, so no size is forced.
        const uint64_t size = i == forcedAt ? forcedSize : chunks[i].second.size() + 24;
        for (int b = 0; b < 8; ++b)
            out.push_back(static_cast<unsigned char>(size >> (8 * b)));
        out.insert(out.end(), chunks[i].second.begin(), chunks[i].second.end());
        while (out.size() % 8 != 0)
            out.push_back(0);
    }
    return out;
}

Bytes fmt16(uint16_t channels)
{
    Bytes fmt = RiffBuilder::fmt(1, channels, 44100, static_cast<uint16_t>(2 * channels), 16);
    fmt.push_back(0);
    fmt.push_back(0);
    return fmt;
}
} // namespace

struct LayoutCase
{
    int channels;
    // Includes the 24-byte chunk header but not the padding.
    uint64_t dataSize;
    // Includes the padding, and is also the number the Riff size field must hold.
    uint64_t fileLength;
};

class Wave64Layout : public testing::TestWithParam<LayoutCase>
{
};

// The data size is the true one, without the padding, so that a round trip keeps the length.
TEST_P(Wave64Layout, WritesTrueSizesAndReadsBackTheSameFrames)
{
    const auto& c = GetParam();
    const Bytes file = encode(c.channels, 1001, audio::NumberFormat::signed16);
    ASSERT_EQ(file.size(), c.fileLength);
    EXPECT_EQ(text(file, 0, 16), text(guid(guids::Riff), 0, 16));
    EXPECT_EQ(le64(file, 16), c.fileLength);
    // The Riff header and Wave id take 40 bytes, so fmt starts there. Its size of 48 puts data at
    // 88, the data size at 104 and the samples at 112.
    EXPECT_EQ(text(file, 40, 16), text(guid(guids::Fmt), 0, 16));
    EXPECT_EQ(le64(file, 56), 48u);
    EXPECT_EQ(text(file, 88, 16), text(guid(guids::Data), 0, 16));
    EXPECT_EQ(le64(file, 104), c.dataSize);

    Wave64Decoder decoder;
    ASSERT_TRUE(decoder.openStream(streamOf(file)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 1001);
    EXPECT_EQ(decoder.getFormat().getNumChannels(), c.channels);
    EXPECT_EQ(decoder.getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::float32),
              audio::NumberFormat::signed16);
}

// Stereo: 1001 * 2 * 2 = 4004 bytes, padded to 4008, in a file of 4120. Mono: 2002 bytes, padded
// to 2008, in a file of 2120.
INSTANTIATE_TEST_SUITE_P(Files, Wave64Layout,
                         testing::Values(LayoutCase{2, 24 + 4004, 112 + 4008}, LayoutCase{1, 24 + 2002, 112 + 2008}));

// A size counts its own header, so nothing below 24 is valid. Advancing by 0 would never leave the
// chunk, and 8 or 23 would land inside its header.
TEST(Wave64Decoder, RefusesChunkSizesBelowTheHeader)
{
    for (const uint64_t size : {0ULL, 8ULL, 23ULL})
    {
        // Only the Junk chunk gets the bad size. The fmt and data chunks behind it are whole, so
        // the refusal has to come from that size.
        const Bytes file =
            wave64Of({{guids::Junk, Bytes(8, 0)}, {guids::Fmt, fmt16(1)}, {guids::Data, Bytes(8, 0)}}, size, 0);
        Wave64Decoder decoder;
        EXPECT_FALSE(decoder.openStream(streamOf(file))) << size;
    }
}

TEST(Wave64Decoder, RefusesWhatIsNotWave64)
{
    const Bytes good = wave64Of({{guids::Fmt, fmt16(1)}, {guids::Data, Bytes(8, 0)}});
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    Bytes noWave = good;
    // Offset 24 is the first byte of the Wave id, behind 16 bytes of Riff id and 8 of size.
    noWave[24] ^= 1;
    Bytes badTag = good;
    // The fmt chunk starts at 40 and its payload at 64, where the format tag's low byte lies.
    badTag[64] = 2; // ADPCM
    const Case cases[] = {
        {"short", Bytes(good.begin(), good.begin() + 15)},
        {"no wave", noWave},
        {"tag", badTag},
        {"no data", wave64Of({{guids::Fmt, fmt16(1)}})},
        {"no fmt", wave64Of({{guids::Data, Bytes(8, 0)}})},
    };
    for (const auto& c : cases)
    {
        Wave64Decoder decoder;
        EXPECT_FALSE(decoder.openStream(streamOf(c.bytes))) << c.name;
    }
    // The file the cases were made from opens, so each refusal above comes from its own defect.
    Wave64Decoder decoder;
    ASSERT_TRUE(decoder.openStream(streamOf(good)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 4);
}

TEST(Wave64Decoder, DataSizeBeyondTheFileCountsOnlyThePresentFrames)
{
    Bytes file = wave64Of({{guids::Fmt, fmt16(1)}, {guids::Data, Bytes(8, 0)}});
    const size_t sizeAt = file.size() - 16;
    // The size field starts 16 bytes from the end, before the 8 data bytes. Setting its seventh
    // byte turns 32 into 0x007F000000000020, far beyond the file yet positive as a signed 64-bit
    // number.
    file[sizeAt + 6] = 0x7F;
    Wave64Decoder decoder;
    ASSERT_TRUE(decoder.openStream(streamOf(file)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 4);
}

TEST(Wave64, SamplesRoundTripInEveryFormat)
{
    for (const auto format :
         {audio::NumberFormat::unsigned8, audio::NumberFormat::signed16, audio::NumberFormat::signed24,
          audio::NumberFormat::signed32, audio::NumberFormat::float32, audio::NumberFormat::float64})
    {
        // 777 frames of 3 channels are 2331 samples. In 8 bits that needs 5 bytes of padding,
        // enough for one frame too many if the padding were counted as data.
        const Bytes file = encode(3, 777, format);
        Wave64Decoder decoder;
        ASSERT_TRUE(decoder.openStream(streamOf(file)));
        EXPECT_EQ(decoder.getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::signed8),
                  format);
        ASSERT_EQ(decoder.getNumOfSourceSamples(), 777);
        const std::vector<float> got = readAllInterleaved(decoder, 3);
        // Two steps of the coarsest format covered: 8-bit steps are 1/128 and 16-bit steps
        // 1/32768. The finer formats share the 16-bit tolerance.
        const double tolerance = format == audio::NumberFormat::unsigned8 ? 1.0 / 64 : 1.0 / 16384;
        ASSERT_EQ(got.size(), 777u * 3);
        for (int i = 0; i < 777; ++i)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(got[static_cast<size_t>(i * 3 + ch)], 0.9f * noiseSample(i, ch), tolerance)
                    << static_cast<int>(format);
    }
}

TEST(Wave64, RefusesSigned8AndUnknownNumberFormats)
{
    for (const int value : {1, 7, -1})
    {
        Wave64Encoder encoder;
        encoder.setProperty(metadata::numberFormat, static_cast<audio::NumberFormat>(value), false);
        auto stream = std::make_shared<MemoryStream>();
        EXPECT_FALSE(encoder.createStreamEncoder(stream, makeAudioFormat(1))) << value;
        // The refusal must come before the first byte is written.
        EXPECT_EQ(stream->getLength(), 0) << value;
    }
}

TEST(Wave64, MarkersAndTextsRoundTrip)
{
    auto anchors = std::make_shared<AnchorSupport>();
    auto label = std::make_shared<Anchor>(AnchorType::label, 10, 0);
    label->setProperty(Anchor::nameProperty, std::string("Start \xC3\xA9"), false);
    auto region = std::make_shared<Anchor>(AnchorType::regionMarker, 20, 30);
    region->setProperty(Anchor::nameProperty, std::string("Verse"), false);
    auto unnamed = std::make_shared<Anchor>(AnchorType::label, 40, 0);
    anchors->appendAnchor(label);
    anchors->appendAnchor(region);
    anchors->appendAnchor(unnamed);
    // A sampler loop is not expected back as a marker: four anchors go in, three come out.
    anchors->appendAnchor(std::make_shared<Anchor>(AnchorType::samplerLoop, 5, 5));
    const Bytes file = encode(1, 100, audio::NumberFormat::signed16, anchors,
                              {{metadata::title, "Title"}, {metadata::trackNumber, "7"}, {metadata::comment, ""}});

    Wave64Decoder decoder;
    auto read = std::make_shared<AnchorSupport>();
    decoder.setAnchorSupport(read);
    ASSERT_TRUE(decoder.openStream(streamOf(file)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 100);
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, "?"), "Title");
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::trackNumber, "?"), "7");
    // An empty text is kept as a property; were it dropped, the fallback would come back instead.
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::comment, "?"), "");
    EXPECT_FALSE(decoder.hasProperty(metadata::artist));

    const auto list = read->getAnchorList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->m_type, AnchorType::label);
    EXPECT_EQ(list[0]->m_position, 10);
    EXPECT_EQ(list[0]->getProperty<std::string>(Anchor::nameProperty, "?"), "Start \xC3\xA9");
    EXPECT_EQ(list[1]->m_type, AnchorType::regionMarker);
    EXPECT_EQ(list[1]->m_position, 20);
    EXPECT_EQ(list[1]->m_length, 30);
    EXPECT_EQ(list[1]->getProperty<std::string>(Anchor::nameProperty, "?"), "Verse");
    EXPECT_EQ(list[2]->m_position, 40);
    EXPECT_EQ(list[2]->getProperty<std::string>(Anchor::nameProperty, "?"), "");
}

TEST(Wave64Decoder, NegativeMarkerLengthReadsAsLabel)
{
    Bytes marker = {1, 0, 0, 0};
    RiffBuilder fields("");
    fields.bytes().clear();
    // One entry of four 64-bit fields follows the 4-byte count: the second is the position, 5, and
    // the third the length, -7, which must not reach the anchor.
    fields.u64(1).u64(5).u64(static_cast<uint64_t>(-7)).u64(0);
    marker.insert(marker.end(), fields.bytes().begin(), fields.bytes().end());
    const Bytes file = wave64Of({{guids::Fmt, fmt16(1)}, {guids::Data, Bytes(16, 0)}, {guids::Marker, marker}});
    Wave64Decoder decoder;
    auto read = std::make_shared<AnchorSupport>();
    decoder.setAnchorSupport(read);
    ASSERT_TRUE(decoder.openStream(streamOf(file)));
    const auto list = read->getAnchorList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->m_type, AnchorType::label);
    EXPECT_EQ(list[0]->m_position, 5);
    EXPECT_EQ(list[0]->m_length, 0);
}

TEST(Wave64Encoder, WarnsAboutAcidDataAndPictures)
{
    struct Case
    {
        std::vector<int> ids;
        size_t warnings;
    };
    for (const auto& c : {Case{{}, 0}, Case{{metadata::midiUnityNote}, 1}, Case{{metadata::firstPicture + 3}, 1},
                          Case{{metadata::tempo, metadata::lastPicture}, 2}})
    {
        Wave64Encoder encoder;
        // The id alone has to trigger the warning: an int 1 is set even for picture ids, which are
        // tried inside their range and at its end.
        for (const int id : c.ids)
            encoder.setProperty(id, 1, false);
        // getWarnings has to replace what the list holds, so with no ids set the count must drop
        // to 0.
        std::list<std::string> warnings{"stale"};
        encoder.getWarnings(warnings);
        EXPECT_EQ(warnings.size(), c.warnings);
        if (c.ids.size() == 2)
        {
            EXPECT_EQ(warnings.front(),
                      "The file format does not support ACID meta data. The file was saved without this information.");
            EXPECT_EQ(warnings.back(),
                      "Images are not supported by the file format and the file was saved without artwork.");
        }
    }
}

class Wave64ToolMadeFiles : public testing::TestWithParam<MadeFile>
{
};

TEST_P(Wave64ToolMadeFiles, DecodeSampleExact)
{
    if (!haveProgram("sox") || !haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    Wave64Decoder decoder;
    expectDecodesLikeFfmpeg(decoder, GetParam(), "made.w64");
}

// sox takes effects after the output file, so this is appended behind $OUT, while the ffmpeg text
// below opens its command.
const std::string soxNoise = " synth 0.3 whitenoise gain -1";
// 0.3 s at 44100 Hz are 13230 frames. As mono 16-bit samples they take 26460 bytes, which is not a
// multiple of 8, so ffmpeg_s16_odd covers data that ends off a chunk boundary.
const std::string ffmpegNoise = "ffmpeg -v error -y -f lavfi -i anoisesrc=d=0.3:a=0.8:r=44100 ";

INSTANTIATE_TEST_SUITE_P(
    Files, Wave64ToolMadeFiles,
    testing::Values(
        MadeFile{"sox_s16", "sox -n -r 44100 -c 2 -b 16 -t w64 \"$OUT\"" + soxNoise, 2, audio::NumberFormat::signed16},
        MadeFile{"sox_s24", "sox -n -r 48000 -c 1 -b 24 -t w64 \"$OUT\"" + soxNoise, 1, audio::NumberFormat::signed24},
        MadeFile{"sox_f32", "sox -n -r 44100 -c 2 -b 32 -e floating-point -t w64 \"$OUT\"" + soxNoise, 2,
                 audio::NumberFormat::float32},
        MadeFile{"sox_u8", "sox -n -r 8000 -c 1 -b 8 -e unsigned-integer -t w64 \"$OUT\"" + soxNoise, 1,
                 audio::NumberFormat::unsigned8},
        MadeFile{"ffmpeg_s16_odd", ffmpegNoise + "-ac 1 -c:a pcm_s16le -f w64 \"$OUT\"", 1,
                 audio::NumberFormat::signed16},
        MadeFile{"ffmpeg_s32", ffmpegNoise + "-ac 2 -c:a pcm_s32le -f w64 \"$OUT\"", 2, audio::NumberFormat::signed32},
        MadeFile{"ffmpeg_f64", ffmpegNoise + "-ac 2 -c:a pcm_f64le -f w64 \"$OUT\"", 2, audio::NumberFormat::float64}),
    madeFileName);

// What we write, sox and ffmpeg read as we do.
TEST(Wave64Encoder, ToolsReadOurFiles)
{
    if (!haveProgram("soxi") || !haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    for (const auto format :
         {audio::NumberFormat::signed16, audio::NumberFormat::signed24, audio::NumberFormat::float32})
    {
        ScratchFolder folder;
        const std::string path = folder.child("ours.w64");
        // 1000 stereo frames take 4000, 6000 or 8000 bytes, all multiples of 8, so nothing follows
        // the samples for soxi to count.
        writeFileBytes(path, encode(2, 1000, format));
        EXPECT_EQ(commandOutput("soxi -s '" + path + "'"), "1000\n");
        // sox takes everything behind the data chunk for samples, so only ffmpeg sees a file
        // with padding and texts.
        writeFileBytes(path, encode(2, 1001, format, nullptr, {{metadata::title, "T"}}));
        Wave64Decoder decoder;
        ASSERT_TRUE(decoder.openFile(File(path)));
        // No sample may differ between our decoder and ffmpeg. The 1001 frames take 4004 bytes in
        // 16 bits and 6006 in 24, so both files carry padding.
        EXPECT_EQ(countMismatches(readAllInterleaved(decoder, 2), ffmpegFloats(path, folder.child("ref.f32"))), 0u)
            << static_cast<int>(format);
    }
}
} // namespace wave64Test
