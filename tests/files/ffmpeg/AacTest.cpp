// The AAC encoder, the FFmpeg decoder and the MPEG-4 format, checked against ffmpeg and
// ffprobe; and the fallback decoder's refusal of playlists.
#include "files/codec/MediaFileFormatManager.h"
#include "files/ffmpeg/AacEncoder.h"
#include "files/ffmpeg/AacFileFormat.h"
#include "files/ffmpeg/FfmpegDecoder.h"
#include "files/metadata/MetadataIds.h"
#include "model/content/AnchorSupport.h"
#include "tests/files/support/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace aacTest
{
using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
constexpr int toneLength = 44100 + 4321;

bool haveFfmpeg()
{
    return haveProgram("ffmpeg") && haveProgram("ffprobe") && haveProgram("sox");
}
} // namespace

// Our file: ffprobe reads AAC in MPEG-4 with the exact length, and so do we, with the content
// in place.
TEST(Aac, OwnFilesReadInFfprobeWithTheExactLength)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg or sox missing";
    ScratchFolder folder;
    const std::string path = folder.child("tones.m4a");
    const auto tones = makeTones(2, toneLength);
    AacEncoder encoder;
    ASSERT_TRUE(encodeFile(encoder, path, tones));
    EXPECT_EQ(commandOutput("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,duration_ts -of "
                            "csv=p=0 '" +
                            path + "'"),
              "aac,44100,2," + std::to_string(toneLength) + "\n");
    EXPECT_EQ(commandOutput("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + path + "'"),
              "\"mov,mp4,m4a,3gp,3g2,mj2\"\n");

    FfmpegDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), toneLength);
    EXPECT_EQ(decoder.getFormat().getSampleRate(), 44100.0);
    EXPECT_GT(correlation(readAllInterleaved(decoder, 2), interleaved(tones)), 0.99);
}

// Files from ffmpeg's AAC encoder: MPEG-4 with the length from the edit list, exact when the
// movie time scale is the sample rate and within its rounding (ffmpeg's default scale is
// 1000/s) otherwise; ADTS with the length that is in the stream (it states no delay).
TEST(Aac, FfmpegFilesImportWithTheirLength)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg or sox missing";
    ScratchFolder folder;
    const auto tones = makeTones(2, toneLength);
    const std::string wav = folder.child("in.wav");
    ASSERT_TRUE(writeToolWav(wav, tones));
    struct Case
    {
        const char* name;
        const char* options;
        int64_t tolerance;
    };
    const Case cases[] = {{"exact.m4a", "-movie_timescale 44100", 0},
                          {"exact.mp4", "-movie_timescale 44100", 0},
                          {"milliseconds.m4a", "", 23}};
    for (const auto& c : cases)
    {
        const std::string path = folder.child(c.name);
        ASSERT_EQ(runCommand("ffmpeg -v error -y -i '" + wav + "' -c:a aac -b:a 192k " + c.options + " '" + path + "'"),
                  0);
        FfmpegDecoder decoder;
        ASSERT_TRUE(decoder.openFile(File(path)));
        EXPECT_LE(std::abs(decoder.getNumOfSourceSamples() - toneLength), c.tolerance) << c.name;
        auto decoded = readAllInterleaved(decoder, 2);
        EXPECT_EQ(decoded.size(), static_cast<size_t>(decoder.getNumOfSourceSamples() * 2));
        decoded.resize(static_cast<size_t>(toneLength - c.tolerance) * 2);
        auto source = interleaved(tones);
        source.resize(decoded.size());
        EXPECT_GT(correlation(decoded, source), 0.99) << c.name;
    }
    const std::string adts = folder.child("made.aac");
    ASSERT_EQ(runCommand("ffmpeg -v error -y -i '" + wav + "' -c:a aac '" + adts + "'"), 0);
    FfmpegDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(adts)));
    const size_t reference = ffmpegFloats(adts, folder.child("ref.f32")).size() / 2;
    EXPECT_EQ(decoder.getNumOfSourceSamples(), static_cast<int64_t>(reference));
    EXPECT_EQ(readAllInterleaved(decoder, 2).size(), reference * 2);
}

// AAC decoding after a seek converges on a straight read (the decoder starts from a flushed
// state a few frames before the target) rather than matching it bit for bit.
TEST(Aac, SeekingLandsOnTheSample)
{
    ScratchFolder folder;
    const std::string path = folder.child("seek.m4a");
    AacEncoder encoder;
    ASSERT_TRUE(encodeFile(encoder, path, makeTones(2, 3 * 44100)));
    FfmpegDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    const auto all = readAllInterleaved(decoder, 2);
    ASSERT_EQ(all.size(), static_cast<size_t>(3 * 44100 * 2));
    for (const int64_t at :
         {int64_t{0}, int64_t{5}, int64_t{1024}, int64_t{50001}, int64_t{3 * 44100 - 3}, int64_t{777}})
    {
        ASSERT_TRUE(decoder.setPosition(at)) << at;
        audio::Signal32 block(2, 8);
        const int n = decoder.read(block);
        EXPECT_EQ(n, static_cast<int>(std::min<int64_t>(8, 3 * 44100 - at)));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(block.getReadPointer(0)[i], all[static_cast<size_t>((at + i) * 2)], 2e-3) << at << "+" << i;
    }
}

// Files that would make FFmpeg open other files or URLs (playlists, concatenation lists) are
// refused, whatever their extension, and so is anything no allowed demuxer takes.
TEST(Aac, PlaylistsAndOtherFormatsAreRefused)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg or sox missing";
    ScratchFolder folder;
    const std::string target = folder.child("secret.wav");
    ASSERT_TRUE(writeToolWav(target, makeTones(1, 4410)));
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"list.ffconcat", "ffconcat version 1.0\nfile '" + target + "'\n"},
        {"list.m4a", "ffconcat version 1.0\nfile 'secret.wav'\n"},
        {"list.xyz", "ffconcat version 1.0\nfile secret.wav\nfile secret.wav\n"},
        {"play.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + target + "\n#EXT-X-ENDLIST\n"},
        {"play.aac", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile://" + target + "\n#EXT-X-ENDLIST\n"},
        {"list.txt", "file '" + target + "'\n"},
        {"image.xyz", "P6\n2 2\n255\nabcdefghijkl"},
    };
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    // Relative names in the lists resolve from the working folder, where the target lies.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(::chdir(folder.child("").c_str()), 0);
    for (const auto& c : cases)
    {
        const std::string path = folder.child(c.name);
        writeFileBytes(path, Bytes(c.text.begin(), c.text.end()));
        std::string error;
        EXPECT_FALSE(manager.createAudioDecoderFromFile(File(path), error, nullptr)) << c.name;
        EXPECT_EQ(error, std::string("Unable to parse the file ") + c.name +
                             ". Its content is not audio in a format that can be read.");
    }
    ASSERT_EQ(::chdir(previous), 0);
    // The same file directly is read by the fallback.
    std::string error;
    auto decoder = manager.createAudioDecoderFromFile(File(target), error, nullptr);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 4410);
}

// Formats and codecs FFmpeg knows but we did not allow are refused by the fallback: a Sun audio
// file (demuxer not allowed) and a WAV holding IMA ADPCM (demuxer allowed, decoder not).
TEST(Aac, TheFallbackRefusesDemuxersAndCodecsOutsideTheAllowList)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg or sox missing";
    ScratchFolder folder;
    const struct
    {
        const char* name;
        const char* output;
        const char* reason; // the WAV decoder, tried after the fallback, names the coding it refuses
    } cases[] = {{"sun.xyz", "-c:a pcm_s16be -f au", "Its content is not audio in a format that can be read."},
                 {"adpcm.xyz", "-c:a adpcm_ima_wav -f wav",
                  "The WAV file's audio is coded in a way that cannot be read (format tag 0x0011)."}};
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    for (const auto& c : cases)
    {
        const std::string path = folder.child(c.name);
        ASSERT_EQ(runCommand(std::string("ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.5:r=32000 ") + c.output + " '" +
                             path + "'"),
                  0);
        // ffprobe reads it, so only our allow-list stands in the way.
        ASSERT_EQ(runCommand("ffprobe -v error '" + path + "' >/dev/null"), 0) << c.name;
        std::string error;
        EXPECT_FALSE(manager.createAudioDecoderFromFile(File(path), error, nullptr)) << c.name;
        EXPECT_EQ(error, std::string("Unable to parse the file ") + c.name + ". " + c.reason);
    }
}

// A file no format claims is read by the fallback when an allowed demuxer takes it.
TEST(Aac, TheFallbackReadsPlainAudioFilesUnderAnyName)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg or sox missing";
    ScratchFolder folder;
    const std::string path = folder.child("recording.bin");
    ASSERT_EQ(
        runCommand("ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.5:r=32000 -c:a pcm_s16be -f caf '" + path + "'"), 0);
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    auto decoder = manager.createAudioDecoderFromFile(File(path), error, nullptr);
    ASSERT_TRUE(decoder) << error;
    EXPECT_TRUE(std::dynamic_pointer_cast<FfmpegDecoder>(decoder));
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 16000);
    EXPECT_EQ(decoder->getFormat().getSampleRate(), 32000.0);
}

TEST(Aac, RefusedFormatsFailWithAMessage)
{
    for (const auto& [channels, rate] : {std::pair<int, double>{2, 5000.0}, {0, 44100.0}, {9, 44100.0}})
    {
        AacEncoder encoder;
        auto stream = std::make_shared<MemoryStream>();
        EXPECT_FALSE(encoder.createStreamEncoder(stream, makeAudioFormat(channels, rate))) << channels << " " << rate;
        EXPECT_EQ(stream->getLength(), 0);
        EXPECT_EQ(encoder.getError(), "The AAC encoder cannot encode audio of this sample rate or channel count.");
    }
}

// Bytes that do not reach the stream fail the block or closeEncoder.
TEST(Aac, WriteAndFinishingErrorsAreReported)
{
    expectStreamErrorsReported<AacEncoder>(44100.0, 441000);
}

TEST(Aac, WarningsNameWhatWasLeftOut)
{
    struct Case
    {
        const char* name;
        std::vector<int> ids;
        bool anchors;
        std::list<std::string> warnings;
    };
    const std::string metadataWarning =
        "The file format does not support meta data. The file was saved without this information.";
    const std::string imageWarning =
        "Images are not supported by the file format and the file was saved without artwork";
    const std::string anchorWarning = "Anchors are not supported by the file format. The file was saved without these.";
    const Case cases[] = {{"numberFormatOnly", {metadata::numberFormat}, false, {}},
                          {"texts", {metadata::title, metadata::artist, metadata::tempo}, false, {metadataWarning}},
                          {"picture", {metadata::firstPicture + 3}, false, {imageWarning}},
                          {"anchors", {4139}, true, {anchorWarning}}};
    for (const auto& c : cases)
    {
        AacEncoder encoder;
        for (const int id : c.ids)
            encoder.setProperty(id, std::string("x"), false);
        if (c.anchors)
        {
            auto anchors = std::make_shared<AnchorSupport>();
            anchors->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 10, 0));
            encoder.setAnchorSupport(anchors);
        }
        std::list<std::string> warnings{"stale"};
        encoder.getWarnings(warnings);
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

TEST(Aac, FormatDescription)
{
    AacFileFormat format;
    EXPECT_EQ(format.getName(), "MPEG-4 Audio");
    EXPECT_EQ(format.getFileFilter().getDescription(), "MPEG-4 Audio (AAC) Files");
    EXPECT_EQ(format.getFileFilter().getExtensions(), (std::vector<std::string>{"m4a", "mp4", "aac"}));
    EXPECT_TRUE(format.getSettingKeys().empty());
    EXPECT_TRUE(format.getEncoderSettingsRepresentations(makeAudioFormat(2)).empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<AacEncoder>(format.createAudioEncoder()));
}
} // namespace aacTest
