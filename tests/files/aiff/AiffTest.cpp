// The AIFF decoder and encoder: rates, sample formats, texts, markers, hostile headers, and
// files written by sox and ffmpeg.
#include "files/aiff/AiffDecoder.h"
#include "files/aiff/AiffEncoder.h"
#include "files/metadata/MetadataIds.h"
#include "model/content/AnchorSupport.h"
#include "tests/files/support/FilesTestSupport.h"
#include "tests/files/support/ToolMadeFile.h"

#include <gtest/gtest.h>

namespace aiffTest
{
using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
// Runs one whole encode in memory and returns the finished file. Properties and anchors go in
// before createStreamEncoder, and the bytes are taken only after closeEncoder has succeeded. Its
// checks are EXPECTs because gtest's ASSERT macros need a function returning void, so a failed
// step still goes on to the next one.
Bytes encode(int channels, int frames, audio::NumberFormat format, std::shared_ptr<AnchorSupport> anchors = nullptr,
             const std::vector<std::pair<int, std::string>>& texts = {}, double rate = 44100.0)
{
    auto stream = std::make_shared<MemoryStream>();
    AiffEncoder encoder;
    encoder.setProperty(metadata::numberFormat, format, false);
    for (const auto& [id, text] : texts)
        encoder.setProperty(id, text, false);
    encoder.setAnchorSupport(anchors);
    EXPECT_TRUE(encoder.createStreamEncoder(stream, makeAudioFormat(channels, rate)));
    // With zero frames, write is not called at all, and the result is a file without samples.
    if (frames > 0)
    {
        EXPECT_EQ(encoder.write(makeNoise(channels, frames)), frames);
    }
    EXPECT_TRUE(encoder.closeEncoder());
    return bytesOf(*stream);
}

// Appends the lowest bytes of value, most significant first, as AIFF stores its numbers: be(out,
// 0xAC44, 2) adds AC and then 44. Bits above the requested width are dropped silently.
void be(Bytes& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Writes one IFF chunk: a four-letter id, a four-byte size and the body. The id must have exactly
// four characters, since it is copied without a check.
void chunk(Bytes& out, const std::string& id, const Bytes& body)
{
    out.insert(out.end(), id.begin(), id.end());
    // The size counts the body alone, not the pad byte: a body of 9 bytes stores 9 but takes up
    // 10. A reader has to skip the pad itself to find the next chunk.
    be(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1)
        out.push_back(0);
}

/** An AIFF-C file of one channel with the COMM fields given and the sample bytes. */
Bytes aifc(int bits, const std::string& type, const Bytes& samples, uint32_t frames, const Bytes& rate)
{
    // The body comes to 24 bytes: 2 for the channel count, 4 for the frames, 2 for the bits, 10
    // for the rate, 4 for the compression type and 2 for its empty name. The rate must come in as
    // 10 bytes and the type as 4 characters, or every later field moves.
    Bytes comm;
    be(comm, 1, 2);
    be(comm, frames, 4);
    be(comm, static_cast<uint64_t>(bits), 2);
    comm.insert(comm.end(), rate.begin(), rate.end());
    comm.insert(comm.end(), type.begin(), type.end());
    // The compression name is a Pascal string: one zero is its length, the other pads it to an
    // even size.
    comm.push_back(0);
    comm.push_back(0);
    // SSND begins with a four-byte offset and a four-byte block size, both zero here, so the
    // samples follow directly.
    Bytes ssnd(8, 0);
    ssnd.insert(ssnd.end(), samples.begin(), samples.end());
    Bytes out = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'C'};
    chunk(out, "COMM", comm);
    chunk(out, "SSND", ssnd);
    // The FORM size leaves out its own id and size field, hence the 8. With 4 sample bytes the
    // file has 12 + 32 + 20 = 64 bytes and the size is 56. It can be filled in only now that both
    // chunks are in place.
    const auto size = out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(size >> (8 * (3 - i)));
    return out;
}

// 8000 Hz as an 80-bit extended float: the exponent is 0x400B - 0x3FFF = 12 and the mantissa 0xFA
// / 0x80 = 1.953125, and 4096 * 1.953125 = 8000.
const Bytes rate8000 = {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};
} // namespace

// Compares the ten rate bytes one by one with values worked out by hand, so that an error shared
// by encoder and decoder cannot hide as it could in a round trip.
TEST(AiffEncoder, SampleRateEncoding)
{
    struct Case
    {
        double rate;
        Bytes bytes;
    };
    // For 44100 the exponent is 0x400E - 0x3FFF = 15, which makes the top mantissa bytes the
    // integer itself, 0xAC44. The 22050.5 row expects the bytes of 22050: the fraction is not
    // stored.
    const Case cases[] = {
        {44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}}, {48000.0, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {22050.5, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}}, {8000.0, rate8000},
        {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        unsigned char bytes[10];
        AiffEncoder::encodeSampleRate(c.rate, bytes);
        EXPECT_EQ(Bytes(bytes, bytes + 10), c.bytes) << c.rate;
    }
    // A rate of 2^30 Hz must make the encoder refuse the stream before anything is written.
    AiffEncoder encoder;
    EXPECT_FALSE(encoder.createStreamEncoder(std::make_shared<MemoryStream>(), makeAudioFormat(1, 1073741824.0)));
}

// Writes noise in each format and reads it back. The format read can differ from the one written:
// unsigned 8-bit input comes back as signed 8-bit.
TEST(Aiff, SamplesRoundTripInEveryFormat)
{
    struct Case
    {
        audio::NumberFormat written;
        audio::NumberFormat read;
        double tolerance;
    };
    // The tolerances allow two quantization steps at 8 bits (2/128) and at 16 bits (2/32768). The
    // float formats must return the very same values, so theirs is 0.
    const Case cases[] = {
        {audio::NumberFormat::unsigned8, audio::NumberFormat::signed8, 1.0 / 64},
        {audio::NumberFormat::signed8, audio::NumberFormat::signed8, 1.0 / 64},
        {audio::NumberFormat::signed16, audio::NumberFormat::signed16, 1.0 / 16384},
        {audio::NumberFormat::signed24, audio::NumberFormat::signed24, 1e-6},
        {audio::NumberFormat::signed32, audio::NumberFormat::signed32, 1e-6},
        {audio::NumberFormat::float32, audio::NumberFormat::float32, 0},
        {audio::NumberFormat::float64, audio::NumberFormat::float64, 0},
    };
    for (const auto& c : cases)
    {
        // An odd frame count of 24-bit mono leaves a pad byte behind the samples.
        const Bytes file = encode(1, 333, c.written, nullptr, {{metadata::title, "T"}});
        AiffDecoder decoder;
        ASSERT_TRUE(decoder.openStream(streamOf(file))) << static_cast<int>(c.written);
        // The fallback unsigned8 is not the expected result of any row, so a decoder that leaves
        // the property unset fails here.
        EXPECT_EQ(decoder.getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::unsigned8),
                  c.read);
        EXPECT_EQ(decoder.getFormat().getSampleRate(), 44100.0);
        EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, "?"), "T");
        ASSERT_EQ(decoder.getNumOfSourceSamples(), 333);
        const auto got = readAllInterleaved(decoder, 1);
        ASSERT_EQ(got.size(), 333u);
        for (int i = 0; i < 333; ++i)
            ASSERT_NEAR(got[static_cast<size_t>(i)], 0.9f * noiseSample(i, 0), c.tolerance);
    }
}

// Samples of fewer than 8 bits are signed like all AIFF samples.
TEST(AiffDecoder, NarrowSamplesAreSigned)
{
    // Each depth below 9 bits takes one byte per sample with the value at the top of the byte, so
    // the same two bytes give the same result for all three: 0xF0 is -16 / 128 = -0.125 and 0x40
    // is 64 / 128 = 0.5. Read as unsigned, 0xF0 would become 0.875.
    for (const int bits : {4, 7, 8})
    {
        AiffDecoder decoder;
        ASSERT_TRUE(decoder.openStream(streamOf(aifc(bits, "NONE", {0xF0, 0x40}, 2, rate8000)))) << bits;
        EXPECT_EQ(decoder.getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::unsigned8),
                  audio::NumberFormat::signed8);
        const auto got = readAllInterleaved(decoder, 1);
        EXPECT_EQ(got, (std::vector<float>{-0.125f, 0.5f})) << bits;
    }
}

// Feeds one hand-made frame per compression type to the decoder, which pins down byte order,
// signedness and the pairs of type and bit depth that must be refused.
TEST(AiffDecoder, CompressionTypes)
{
    struct Case
    {
        const char* type;
        int bits;
        Bytes samples;
        bool opens;
        float first;
    };
    // "sowt" holds the low byte first, so 00 40 is 0x4000 = 0.5. "raw " is offset binary: 0xC0 -
    // 0x80 = 64, or 0.5, where the signed 8-bit row reads the same byte as -0.5. The last four
    // rows fail on an unsupported type, on a float type whose bit depth does not match, or on a
    // width of 40 bits.
    const Case cases[] = {
        {"twos", 16, {0x40, 0x00}, true, 0.5f},
        {"sowt", 16, {0x00, 0x40}, true, 0.5f},
        {"sowt", 8, {0xC0}, true, -0.5f},
        {"raw ", 8, {0xC0}, true, 0.5f},
        {"in24", 24, {0xC0, 0x00, 0x00}, true, -0.5f},
        {"fl32", 32, {0x3F, 0x00, 0x00, 0x00}, true, 0.5f},
        {"FL64", 64, {0x3F, 0xE0, 0, 0, 0, 0, 0, 0}, true, 0.5f},
        {"ulaw", 16, {0x40, 0x00}, false, 0},
        {"fl64", 8, {0x3F, 0xE0, 0, 0, 0, 0, 0, 0}, false, 0},
        {"fl32", 16, {0x3F, 0x00, 0x00, 0x00}, false, 0},
        {"NONE", 40, {0, 0, 0, 0, 0}, false, 0},
    };
    for (const auto& c : cases)
    {
        AiffDecoder decoder;
        ASSERT_EQ(decoder.openStream(streamOf(aifc(c.bits, c.type, c.samples, 1, rate8000))), c.opens) << c.type;
        if (!c.opens)
            continue;
        // The block has room for three frames but the file holds one: read returns the count
        // delivered, and the place after it must be silent.
        audio::Signal32 block(1, 3);
        EXPECT_EQ(decoder.read(block), 1) << c.type;
        EXPECT_EQ(block.getReadPointer(0)[0], c.first) << c.type;
        EXPECT_EQ(block.getReadPointer(0)[1], 0.0f);
    }
}

// Brackets the accepted range from both ends; the sample data is the same in each case, so only
// the rate can cause a refusal.
TEST(AiffDecoder, RefusesRatesItCannotUse)
{
    const Bytes rates[] = {
        {0x40, 0x04, 0xC0, 0, 0, 0, 0, 0, 0, 0}, // 48 Hz
        {0x40, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},    // 0 Hz
        {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, // 1 Hz
        {0x40, 0x1E, 0x80, 0, 0, 0, 0, 0, 0, 0}, // 2^31 Hz
    };
    for (const auto& rate : rates)
    {
        AiffDecoder decoder;
        EXPECT_FALSE(decoder.openStream(streamOf(aifc(16, "NONE", {0, 0}, 1, rate))));
    }
    AiffDecoder decoder;
    // 50 Hz still opens (exponent 5, mantissa 0xC8 / 0x80 = 1.5625, and 32 * 1.5625 = 50) while 48
    // Hz above does not, so the lower limit lies between the two.
    ASSERT_TRUE(decoder.openStream(streamOf(aifc(16, "NONE", {0, 0}, 1, {0x40, 0x04, 0xC8, 0, 0, 0, 0, 0, 0, 0}))));
    EXPECT_EQ(decoder.getFormat().getSampleRate(), 50.0);
}

// The header claims 1000000 frames but SSND carries four bytes, which is two 16-bit mono frames.
// The length has to follow the data that is there.
TEST(AiffDecoder, FrameCountBeyondTheSamplesIsBounded)
{
    AiffDecoder decoder;
    ASSERT_TRUE(decoder.openStream(streamOf(aifc(16, "NONE", {0x40, 0, 0x20, 0}, 1000000, rate8000))));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 2);
    // A seek past the end reports failure and still moves, to the last frame rather than behind
    // it.
    EXPECT_FALSE(decoder.setPosition(12));
    EXPECT_EQ(decoder.getPosition(), 1);
    audio::Signal32 block(1, 4);
    // Reading goes on from the clamped position 1, so it yields only the second frame, 0x2000 /
    // 32768 = 0.25, and silence after it.
    EXPECT_EQ(decoder.read(block), 1);
    EXPECT_EQ(block.getReadPointer(0)[0], 0.25f);
    EXPECT_EQ(block.getReadPointer(0)[1], 0.0f);
    EXPECT_TRUE(decoder.setPosition(0));
}

// Three inputs that must not open: a file cut off three bytes into its first chunk, one whose form
// type is XIFC, and 64 zero bytes without a FORM id.
TEST(AiffDecoder, RefusesWhatIsNotAiff)
{
    Bytes good = aifc(16, "NONE", {0, 0}, 1, rate8000);
    Bytes wrongForm = good;
    wrongForm[8] = 'X';
    for (const auto& bytes : {Bytes(good.begin(), good.begin() + 15), wrongForm, Bytes(64, 0)})
    {
        AiffDecoder decoder;
        EXPECT_FALSE(decoder.openStream(streamOf(bytes)));
    }
}

TEST(Aiff, TextsMarkersAndRegionsRoundTrip)
{
    auto anchors = std::make_shared<AnchorSupport>();
    // The names have three and four letters, so a mistake in padding strings of odd or even length
    // would damage one of them or what follows it.
    auto label = std::make_shared<Anchor>(AnchorType::label, 10, 0);
    label->setProperty(Anchor::nameProperty, std::string("Odd"), false);
    auto region = std::make_shared<Anchor>(AnchorType::regionMarker, 20, 30);
    region->setProperty(Anchor::nameProperty, std::string("Even"), false);
    anchors->appendAnchor(label);
    anchors->appendAnchor(region);
    // A track split is not carried by the file: three anchors go in and the list read back below
    // holds two.
    anchors->appendAnchor(std::make_shared<Anchor>(AnchorType::trackSplit, 50, 0));
    const std::vector<std::pair<int, std::string>> texts = {
        {metadata::title, "Title"},  {metadata::artist, "Artist"}, {metadata::copyright, "(C)"},
        {metadata::comment, "Note"}, {metadata::genre, "Genre"},   {metadata::album, "Album"},
        {metadata::date, "2024"},    {metadata::isrc, "ISRC1"},    {metadata::trackNumber, "3"}};
    const Bytes file = encode(2, 100, audio::NumberFormat::signed16, anchors, texts);

    AiffDecoder decoder;
    auto read = std::make_shared<AnchorSupport>();
    // The anchor support is attached before openStream, because the markers are filled in while
    // the file is being opened.
    decoder.setAnchorSupport(read);
    ASSERT_TRUE(decoder.openStream(streamOf(file)));
    for (const auto& [id, text] : texts)
        EXPECT_EQ(decoder.getProperty<std::string>(id, "?"), text) << id;
    const auto list = read->getAnchorList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->m_type, AnchorType::label);
    EXPECT_EQ(list[0]->m_position, 10);
    EXPECT_EQ(list[0]->getProperty<std::string>(Anchor::nameProperty, "?"), "Odd");
    EXPECT_EQ(list[1]->m_type, AnchorType::regionMarker);
    EXPECT_EQ(list[1]->m_position, 20);
    EXPECT_EQ(list[1]->m_length, 30);
    EXPECT_EQ(list[1]->getProperty<std::string>(Anchor::nameProperty, "?"), "Even");

    // Without an anchor support the markers and our application chunk are left alone.
    AiffDecoder plain;
    ASSERT_TRUE(plain.openStream(streamOf(file)));
    EXPECT_EQ(plain.getProperty<std::string>(metadata::title, "?"), "Title");
    EXPECT_FALSE(plain.hasProperty(metadata::genre));
}

// Two pictures under different ids lead to a single warning, and the tempo property adds none.
TEST(AiffEncoder, WarnsAboutPicturesOnce)
{
    AiffEncoder encoder;
    encoder.setProperty(metadata::firstPicture, 1, false);
    encoder.setProperty(metadata::firstPicture + 3, 1, false);
    encoder.setProperty(metadata::tempo, 1.0f, false);
    std::list<std::string> warnings;
    encoder.getWarnings(warnings);
    EXPECT_EQ(warnings, (std::list<std::string>{
                            "Images are not supported by the file format and the file was saved without artwork."}));
}

class AiffToolMadeFiles : public testing::TestWithParam<MadeFile>
{
};

// Decodes a file made by another program and compares the result with ffmpeg's own decoding, so
// encoder and decoder cannot merely agree with each other.
TEST_P(AiffToolMadeFiles, DecodeSampleExact)
{
    if (!haveProgram("sox") || !haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    AiffDecoder decoder;
    expectDecodesLikeFfmpeg(decoder, GetParam(), "made.aif");
}

const std::string soxNoise = " synth 0.3 whitenoise gain -1";
const std::string ffmpegNoise = "ffmpeg -v error -y -f lavfi -i anoisesrc=d=0.3:a=0.8:r=44100 ";

// Each row gives a test name, the shell command that writes to $OUT, the channel count and the
// number format the decoder must report. The little-endian ffmpeg row must still report signed16,
// as byte order is not part of the format.
INSTANTIATE_TEST_SUITE_P(
    Files, AiffToolMadeFiles,
    testing::Values(
        MadeFile{"sox_s8", "sox -n -r 8000 -c 1 -b 8 -t aiff \"$OUT\"" + soxNoise, 1, audio::NumberFormat::signed8},
        MadeFile{"sox_s16", "sox -n -r 44100 -c 2 -b 16 -t aiff \"$OUT\"" + soxNoise, 2, audio::NumberFormat::signed16},
        MadeFile{"sox_s24_odd", "sox -n -r 48000 -c 1 -b 24 -t aiff \"$OUT\" synth 0.30001 whitenoise gain -1", 1,
                 audio::NumberFormat::signed24},
        MadeFile{"sox_s32", "sox -n -r 44100 -c 2 -b 32 -t aiff \"$OUT\"" + soxNoise, 2, audio::NumberFormat::signed32},
        MadeFile{"sox_aifc", "sox -n -r 44100 -c 2 -b 16 -t aifc \"$OUT\"" + soxNoise, 2,
                 audio::NumberFormat::signed16},
        MadeFile{"ffmpeg_s16", ffmpegNoise + "-ac 2 -c:a pcm_s16be -f aiff \"$OUT\"", 2, audio::NumberFormat::signed16},
        MadeFile{"ffmpeg_sowt", ffmpegNoise + "-ac 2 -c:a pcm_s16le -f aiff \"$OUT\"", 2,
                 audio::NumberFormat::signed16},
        MadeFile{"ffmpeg_fl32", ffmpegNoise + "-ac 2 -c:a pcm_f32be -f aiff \"$OUT\"", 2, audio::NumberFormat::float32},
        MadeFile{"ffmpeg_fl64", ffmpegNoise + "-ac 1 -c:a pcm_f64be -f aiff \"$OUT\"", 1, audio::NumberFormat::float64},
        MadeFile{"ffmpeg_s24", ffmpegNoise + "-ac 1 -c:a pcm_s24be -f aiff \"$OUT\"", 1,
                 audio::NumberFormat::signed24}),
    madeFileName);

// What we write, sox and ffmpeg read as we do; the title reads back without a trailing zero.
TEST(AiffEncoder, ToolsReadOurFiles)
{
    if (!haveProgram("soxi") || !haveProgram("ffprobe"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    for (const auto format :
         {audio::NumberFormat::signed8, audio::NumberFormat::signed16, audio::NumberFormat::signed24,
          audio::NumberFormat::float32, audio::NumberFormat::float64})
    {
        ScratchFolder folder;
        const std::string path = folder.child("ours.aif");
        // With 1001 mono frames the 8-bit and 24-bit files have an odd number of sample bytes,
        // 1001 and 3003, so both need a pad byte that soxi must not count as sound.
        writeFileBytes(path, encode(1, 1001, format, nullptr, {{metadata::title, "Title"}}));
        EXPECT_EQ(commandOutput("soxi -s '" + path + "'"), "1001\n") << static_cast<int>(format);
        EXPECT_EQ(commandOutput("ffprobe -v error -show_entries format_tags=title -of csv=p=0 '" + path + "'"),
                  "Title\n");
        AiffDecoder decoder;
        ASSERT_TRUE(decoder.openFile(File(path)));
        // Our decoder and ffmpeg read the same file and must agree on every sample, with no
        // tolerance.
        EXPECT_EQ(countMismatches(readAllInterleaved(decoder, 1), ffmpegFloats(path, folder.child("ref.f32"))), 0u)
            << static_cast<int>(format);
    }
}
} // namespace aiffTest
