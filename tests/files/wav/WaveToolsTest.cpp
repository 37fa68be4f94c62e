// Checks against programs we did not write: files we write must be read by them as we meant,
// and files they write must decode here sample for sample as they decode them.
#include "files/metadata/MetaPicture.h"
#include "files/metadata/MetadataIds.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "model/content/AnchorSupport.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace waveToolsTest
{
using namespace velmor;
using namespace velmor::files;
using audio::NumberFormat;
using zelvane::test::commandOutput;
using zelvane::test::haveProgram;

namespace
{
// Every test in this file asks for all six programs and is skipped if one is absent, even where
// its skip message names fewer.
bool haveTools()
{
    return haveProgram("sox") && haveProgram("soxi") && haveProgram("ffmpeg") && haveProgram("ffprobe") &&
           haveProgram("sndfile-info") && haveProgram("exiftool");
}

// Cuts newlines and spaces from the end only, so output of several lines keeps its inner line
// breaks and can be compared whole.
std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

/** The text without the lines that contain the part. */
std::string withoutLine(const std::string& text, const std::string& part)
{
    std::string out;
    size_t start = 0;
    while (start < text.size())
    {
        // A last line without a newline makes find return npos, which the min turns into the end
        // of the text.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find(part) == std::string::npos)
            out += line + "\n";
        // Steps over the newline; after an unterminated last line this lands one past the end,
        // which stops the loop.
        start = end + 1;
    }
    return out;
}

/** Every sample of the file as our decoder reads it, interleaved. */
std::vector<float> decodeAll(const std::string& path, int& channels, long long& frames)
{
    // Channels and frames are set only once the file is open, so callers start them at a defined
    // value.
    WaveDecoder decoder;
    if (!decoder.openFile(File(path)))
    {
        // The function returns a value, so a fatal ASSERT can't be used here; the failure is
        // recorded and the caller goes on with an empty vector.
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    channels = decoder.getFormat().getNumChannels();
    frames = decoder.getNumOfSourceSamples();
    std::vector<float> all;
    all.reserve(static_cast<size_t>(frames * channels));
    audio::Signal32 block(channels, 4096);
    for (;;)
    {
        const int n = decoder.read(block);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                all.push_back(block.getReadPointer(c)[i]);
        // The last block is the first one not filled: 12345 frames come as three blocks of 4096
        // and one of 57.
        if (n < block.getNumSamples())
            break;
    }
    return all;
}

// A sample format to write, with the codec name ffprobe must give for it and the bit depth soxi
// must report.
struct FormatCase
{
    NumberFormat format;
    int channels;
    const char* codec;
    int soxBits;
};

class WaveWrittenFiles : public testing::TestWithParam<FormatCase>
{
};

// Encodes noise in the case's format, checks what three other programs say about the header, then
// compares decoded samples three ways: ours with ffmpeg's, ours with sox's where that is exact,
// and ours with the input within the format's rounding error.
TEST_P(WaveWrittenFiles, AreReadByOtherToolsAsWritten)
{
    if (!haveTools())
        GTEST_SKIP() << "sox, ffmpeg, sndfile-info or exiftool missing";
    const auto& c = GetParam();
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("ours.wav");
    // An odd count, so the 8-bit mono case has a data chunk of odd size and the pad byte after it
    // is tested as well.
    const int frames = 12345;
    const audio::Signal32 input = zelvane::test::makeNoise(c.channels, frames, 0, 0.7f);
    {
        // The encoder lives in its own scope and is closed before any other program opens the
        // file.
        WaveEncoder encoder;
        encoder.setProperty(metadata::numberFormat, c.format, false);
        ASSERT_TRUE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(c.channels, 48000.0)));
        ASSERT_EQ(encoder.write(input), frames);
        ASSERT_TRUE(encoder.closeEncoder());
    }
    const std::string quoted = "'" + path + "'";
    EXPECT_EQ(trim(commandOutput("soxi -c " + quoted)), std::to_string(c.channels));
    EXPECT_EQ(trim(commandOutput("soxi -s " + quoted)), std::to_string(frames));
    EXPECT_EQ(trim(commandOutput("soxi -r " + quoted)), "48000");
    EXPECT_EQ(trim(commandOutput("soxi -b " + quoted)), std::to_string(c.soxBits));

    const std::string probe = commandOutput("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,"
                                            "duration_ts -of default=nw=1 " +
                                            quoted);
    EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    // For WAV, ffprobe counts time in units of one sample, so the duration equals the frame count.
    EXPECT_NE(probe.find("duration_ts=" + std::to_string(frames)), std::string::npos) << probe;

    const std::string info = commandOutput("sndfile-info " + quoted);
    EXPECT_NE(info.find("Frames      : " + std::to_string(frames)), std::string::npos) << info;
    EXPECT_NE(info.find("Channels    : " + std::to_string(c.channels)), std::string::npos) << info;
    // Leaves out the first letter to match both "Error" and "error"; "eird" below does the same
    // for "weird".
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    // sndfile-info marks what it finds wrong with "***" (a float file without fact, say). Odd
    // 8-bit data keeps its true size, as RIFF asks, which sndfile-info remarks on.
    EXPECT_EQ(withoutLine(info, "'data' chunk should be an even number of bytes").find("**"), std::string::npos)
        << info;
    EXPECT_EQ(info.find("eird"), std::string::npos) << info;
    // ffprobe names no layout for a plain mono or stereo file, whoever wrote it.
    if (c.channels > 2)
    {
        // The only cases above two channels have six, so the layout is fixed here. A case with
        // another count would need its own expected text.
        EXPECT_EQ(
            trim(commandOutput("ffprobe -v error -show_entries stream=channel_layout -of default=nw=1:nk=1 " + quoted)),
            "5.1");
    }

    // ffmpeg's samples, and sox's where its integer path is exact, equal ours.
    int channels = 0;
    long long decodedFrames = 0;
    const std::vector<float> decoded = decodeAll(path, channels, decodedFrames);
    const std::string ffmpegRaw = folder.child("ffmpeg.f32");
    ASSERT_EQ(
        zelvane::test::runCommand("ffmpeg -v error -i " + quoted + " -f f32le -c:a pcm_f32le '" + ffmpegRaw + "'"), 0);
    // Exact equality is meant: both sides convert the same stored values to float, so no tolerance
    // is allowed.
    EXPECT_EQ(decoded, zelvane::test::readRawFloats(ffmpegRaw));
    // sox works on 32-bit integers inside. Samples of up to 24 bits pass through that and into a
    // float unchanged, while wider and float samples may be rounded. The -D option turns off
    // dither, which would alter samples.
    if (c.soxBits <= 24 && c.format != NumberFormat::float32)
    {
        const std::string soxRaw = folder.child("sox.f32");
        ASSERT_EQ(zelvane::test::runCommand("sox -D " + quoted + " -t f32 '" + soxRaw + "'"), 0);
        EXPECT_EQ(decoded, zelvane::test::readRawFloats(soxRaw));
    }
    // The distance between neighbouring values of the format. For signed32 the limit is wider than
    // the true step, because the decoded samples are floats and carry only 24 significant bits.
    // Float formats get zero, as a float input must come back unchanged.
    const double step = c.format == NumberFormat::unsigned8  ? 1.0 / 128
                        : c.format == NumberFormat::signed16 ? 1.0 / 32768
                        : c.format == NumberFormat::signed24 ? 1.0 / 8388608
                        : c.format == NumberFormat::signed32 ? 1e-7
                                                             : 0.0;
    double worst = 0.0;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            worst =
                std::max(worst, std::fabs(double(decoded[size_t(i * c.channels + ch)]) - input.getReadPointer(ch)[i]));
    // Rounding to the nearest value errs by at most half a step, 1/256 for 8 bits. Cutting off the
    // fraction could err by nearly a whole step and would fail, as would added dither.
    EXPECT_LE(worst, step / 2 + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveWrittenFiles,
                         testing::Values(FormatCase{NumberFormat::unsigned8, 1, "pcm_u8", 8},
                                         FormatCase{NumberFormat::signed16, 2, "pcm_s16le", 16},
                                         FormatCase{NumberFormat::signed24, 2, "pcm_s24le", 24},
                                         FormatCase{NumberFormat::signed32, 1, "pcm_s32le", 32},
                                         FormatCase{NumberFormat::float32, 2, "pcm_f32le", 32},
                                         FormatCase{NumberFormat::float64, 1, "pcm_f64le", 64},
                                         FormatCase{NumberFormat::signed16, 6, "pcm_s16le", 16},
                                         FormatCase{NumberFormat::signed24, 6, "pcm_s24le", 24},
                                         FormatCase{NumberFormat::float32, 6, "pcm_f32le", 32}));

// Seven 8-bit samples make a data chunk of odd size, followed by a pad byte. Silence is 128 in
// unsigned 8-bit, so a zero pad byte taken for a sample would sound as -1.0, a click. sox must
// therefore see exactly seven samples, all silent.
TEST(WaveTools, OddEightBitFileEndsWithoutAClick)
{
    if (!haveTools())
        GTEST_SKIP() << "sox missing";
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("odd.wav");
    WaveEncoder encoder;
    encoder.setProperty(metadata::numberFormat, NumberFormat::unsigned8, false);
    ASSERT_TRUE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(1, 8000.0)));
    ASSERT_EQ(encoder.write(audio::Signal32(1, 7, 0.0f)), 7);
    ASSERT_TRUE(encoder.closeEncoder());
    EXPECT_EQ(trim(commandOutput("soxi -s '" + path + "'")), "7");
    ASSERT_EQ(zelvane::test::runCommand("sox '" + path + "' -t f32 '" + folder.child("out.f32") + "'"), 0);
    EXPECT_EQ(zelvane::test::readRawFloats(folder.child("out.f32")), std::vector<float>(7, 0.0f));
}

// Handed to the encoder whole as the picture's data; the checks look at the picture's type and
// description, not at these bytes.
const std::vector<uint8_t> onePixelPng{
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00,
    0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
    0x48, 0xAF, 0xA4, 0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Writes texts, a picture, a label and a region into one file, then looks for them in the RIFF
// chunks and in the ID3 tag, each read by exiftool, and once more through ffprobe.
TEST(WaveTools, MetadataIsReadByExiftool)
{
    if (!haveTools())
        GTEST_SKIP() << "exiftool missing";
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("meta.wav");
    auto anchors = std::make_shared<AnchorSupport>();
    auto label = std::make_shared<Anchor>(AnchorType::label, 100, 0);
    label->setProperty(Anchor::nameProperty, std::string("Verse"), false);
    anchors->appendAnchor(label);
    // Starts at sample 200 and is 50 long; the length appears again in the LabeledText line
    // expected below.
    auto region = std::make_shared<Anchor>(AnchorType::regionMarker, 200, 50);
    region->setProperty(Anchor::nameProperty, std::string("Chorus"), false);
    anchors->appendAnchor(region);
    {
        WaveEncoder encoder;
        encoder.setAnchorSupport(anchors);
        encoder.setProperty(metadata::title, std::string("Caf\xC3\xA9 Song"), false);
        encoder.setProperty(metadata::artist, std::string("The Band"), false);
        encoder.setProperty(metadata::genre, std::string("Jazz"), false);
        // The picture's type is given twice, as the offset from firstPicture and inside the
        // picture. Type 3 is the front cover in ID3, which exiftool must name below.
        encoder.setProperty(metadata::firstPicture + 3, MetaPicture{"Cover", 3, MetaPicture::png, onePixelPng}, false);
        ASSERT_TRUE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(2)));
        encoder.write(zelvane::test::makeNoise(2, 1000));
        ASSERT_TRUE(encoder.closeEncoder());
    }
    // RIFF INFO texts carry no character set; ours are UTF-8, as other writers' are.
    const std::string tags = commandOutput("exiftool -u -charset RIFF=UTF8 -a -G1 -s '" + path + "'");
    // exiftool pads tag names to a fixed column, so the spaces in these expected texts count.
    EXPECT_NE(tags.find("Title                           : Caf\xC3\xA9 Song"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Artist                          : The Band"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Genre                           : Jazz"), std::string::npos) << tags;
    // Cue ids follow the order of the list from 0, so the label is cue 0 and the region cue 1.
    EXPECT_NE(tags.find("CuePointLabel                   : 0 Verse"), std::string::npos) << tags;
    // The fields are cue id 1, length 50, purpose 'rgn ', three zeros for country, language and
    // dialect, and code page 65001, which is UTF-8.
    const auto labeled = tags.find("LabeledText                     : 1 50 'rgn ' 0 0 0 65001");
    ASSERT_NE(labeled, std::string::npos) << tags;
    // Only the start and the end of the line are checked, whatever exiftool prints between the
    // code page and the text. The start just matched is longer than six characters, so the substr
    // below can't run out of range.
    const std::string line = tags.substr(labeled, tags.find('\n', labeled) - labeled);
    EXPECT_EQ(line.substr(line.size() - 6), "Chorus") << line;
    EXPECT_EQ(tags.find("Warning"), std::string::npos) << tags;

    // exiftool reads the tag of an "ID3 " chunk when given the tag alone.
    const std::string id3 = folder.child("tag.id3");
    // The -u option makes exiftool show the chunk it doesn't know, and -b writes its raw bytes,
    // which the shell stores as a file of their own.
    ASSERT_EQ(zelvane::test::runCommand("exiftool -u -b -Unknown_ID3 '" + path + "' > '" + id3 + "'"), 0);
    const std::string id3Tags = commandOutput("exiftool -a -G1 -s '" + id3 + "'");
    // The group name also pins the tag's version to ID3v2.3.
    EXPECT_NE(id3Tags.find("[ID3v2_3]       Title                           : Caf\xC3\xA9 Song"), std::string::npos)
        << id3Tags;
    EXPECT_NE(id3Tags.find("PictureType                     : Front Cover"), std::string::npos) << id3Tags;
    EXPECT_NE(id3Tags.find("PictureDescription              : Cover"), std::string::npos) << id3Tags;

    // ffprobe reads the INFO texts as well.
    const std::string probe =
        commandOutput("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + path + "'");
    EXPECT_NE(probe.find("TAG:title=Caf\xC3\xA9 Song"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:artist=The Band"), std::string::npos) << probe;
}

// Passes a 5.1 file made by ffmpeg through decoder and encoder in three formats. The layout can
// reach the encoder only through the decoder's format, which is handed on to createFile.
TEST(WaveTools, AFiveOneFileImportedAndExportedKeepsItsLayout)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg missing";
    zelvane::test::ScratchFolder folder;
    const std::string source = folder.child("source.wav");
    ASSERT_EQ(zelvane::test::runCommand("ffmpeg -v error -f lavfi -i anoisesrc=d=0.2:r=48000 -af "
                                        "\"pan=5.1|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.7*c0|c4=0.6*c0|c5=0.5*c0\" "
                                        "-c:a pcm_s24le '" +
                                        source + "'"),
              0);
    // Checks the source first, so that a layout ffmpeg didn't write isn't blamed on the encoder.
    ASSERT_EQ(trim(commandOutput("ffprobe -v error -show_entries stream=channel_layout -of default=nw=1:nk=1 '" +
                                 source + "'")),
              "5.1");
    for (const NumberFormat format : {NumberFormat::signed16, NumberFormat::signed24, NumberFormat::float32})
    {
        // The same path serves all three formats, so each later pass also replaces the file of the
        // one before.
        const std::string path = folder.child("exported.wav");
        // Opened anew for each format, so that every pass reads from the first frame.
        WaveDecoder decoder;
        ASSERT_TRUE(decoder.openFile(File(source)));
        {
            WaveEncoder encoder;
            encoder.setProperty(metadata::numberFormat, format, false);
            ASSERT_TRUE(encoder.createFile(File(path), decoder.getFormat()));
            audio::Signal32 block(6, 4096);
            for (int n; (n = decoder.read(block)) > 0;)
            {
                // The block is cut to the frames just read so that write takes no stale ones, then
                // set back to full size for the next read. The 9600 frames arrive as 4096, 4096
                // and 1408.
                block.ensureDimensions(6, n);
                ASSERT_EQ(encoder.write(block), n);
                block.ensureDimensions(6, 4096);
            }
            ASSERT_TRUE(encoder.closeEncoder());
        }
        const std::string quoted = "'" + path + "'";
        // ffprobe prints the fields in its own order, not in the order asked for, so channels
        // comes first in the expected text.
        EXPECT_EQ(trim(commandOutput("ffprobe -v error -show_entries stream=channel_layout,channels "
                                     "-of default=nw=1 " +
                                     quoted)),
                  "channels=6\nchannel_layout=5.1");
        EXPECT_EQ(trim(commandOutput("sox --i -c " + quoted)), "6");
        EXPECT_EQ(trim(commandOutput("sox --i -s " + quoted)), "9600");
        const std::string info = commandOutput("sndfile-info " + quoted);
        // The plain WAVE header has no place for a speaker layout; the extensible one carries it
        // as a channel mask.
        EXPECT_NE(info.find("WAVE_FORMAT_EXTENSIBLE"), std::string::npos) << info;
        EXPECT_EQ(info.find("**"), std::string::npos) << info;
        const std::string tags = commandOutput("exiftool -a -s " + quoted);
        EXPECT_EQ(tags.find("Warning"), std::string::npos) << tags;
        EXPECT_NE(tags.find("NumChannels                     : 6"), std::string::npos) << tags;
    }
}

// An anchor list that is set but empty must leave no cue chunk behind, as sndfile-info would list
// it. Neither program may find anything odd in the file.
TEST(WaveTools, MarkersAndAnEmptyAnchorListDrawNoWarnings)
{
    if (!haveTools())
        GTEST_SKIP() << "sndfile-info missing";
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("anchors.wav");
    {
        WaveEncoder encoder;
        encoder.setAnchorSupport(std::make_shared<AnchorSupport>());
        ASSERT_TRUE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(2)));
        encoder.write(zelvane::test::makeNoise(2, 1000));
        ASSERT_TRUE(encoder.closeEncoder());
    }
    const std::string info = commandOutput("sndfile-info '" + path + "'");
    EXPECT_EQ(info.find("eird"), std::string::npos) << info;
    EXPECT_EQ(info.find("**"), std::string::npos) << info;
    EXPECT_EQ(info.find("cue "), std::string::npos) << info;
    const std::string tags = commandOutput("exiftool -a -s '" + path + "'");
    EXPECT_EQ(tags.find("Warning"), std::string::npos) << tags;
}

// Puts two chunks without content in front of sox's data chunk, corrects the RIFF size, and
// expects our decoder, ffmpeg and sox to read the same samples.
TEST(WaveTools, EmptyChunksBeforeTheDataAreReadAsOtherToolsReadThem)
{
    if (!haveTools())
        GTEST_SKIP() << "sox missing";
    // sox's file with two empty chunks put before its data.
    zelvane::test::ScratchFolder folder;
    const std::string made = folder.child("made.wav");
    ASSERT_EQ(zelvane::test::runCommand("sox -n -r 44100 -c 2 -b 16 '" + made + "' synth 0.3 whitenoise gain -3"), 0);
    zelvane::test::Bytes bytes = zelvane::test::readFileBytes(made);
    // The first chunk starts behind the 12 bytes of "RIFF", size and "WAVE".
    size_t data = 12;
    // Each step skips the 8-byte header, the content and the pad byte of an odd size: a 16-byte
    // chunk at 12 leads to 36. The bound keeps the header being read inside the file.
    while (data + 8 <= bytes.size() && zelvane::test::text(bytes, data, 4) != "data")
        data += 8 + zelvane::test::le32(bytes, data + 4) + (zelvane::test::le32(bytes, data + 4) & 1);
    // Without a data chunk the walk ends near or past the end of the file, where inserting would
    // be wrong or undefined.
    ASSERT_LT(data, bytes.size());
    const zelvane::test::Bytes empty{'J', 'U', 'N', 'K', 0, 0, 0, 0, 'P', 'A', 'D', ' ', 0, 0, 0, 0};
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(data), empty.begin(), empty.end());
    // The RIFF size leaves out its own 8-byte header and must grow with the 16 bytes put in.
    const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(riff >> (8 * i));
    const std::string path = folder.child("empty-chunks.wav");
    zelvane::test::writeFileBytes(path, bytes);

    int channels = 0;
    long long frames = 0;
    const std::vector<float> ours = decodeAll(path, channels, frames);
    // 0.3 s at 44100 Hz. The empty chunks must add no frames and hide none.
    EXPECT_EQ(frames, 13230);
    const std::string ffmpegRaw = folder.child("ffmpeg.f32");
    ASSERT_EQ(
        zelvane::test::runCommand("ffmpeg -v error -i '" + path + "' -f f32le -c:a pcm_f32le '" + ffmpegRaw + "'"), 0);
    EXPECT_EQ(ours, zelvane::test::readRawFloats(ffmpegRaw));
    const std::string soxRaw = folder.child("sox.f32");
    ASSERT_EQ(zelvane::test::runCommand("sox -D '" + path + "' -t f32 '" + soxRaw + "'"), 0);
    EXPECT_EQ(ours, zelvane::test::readRawFloats(soxRaw));
}
} // namespace
} // namespace waveToolsTest
