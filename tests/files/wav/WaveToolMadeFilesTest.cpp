// Files written by sox and ffmpeg decode here exactly as ffmpeg decodes them (a null test).
#include "files/metadata/MetadataIds.h"
#include "files/wav/WaveDecoder.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

namespace waveToolMadeFilesTest
{
using namespace velmor;
using namespace velmor::files;
using zelvane::test::commandOutput;
using zelvane::test::haveProgram;

namespace
{
// One file for sox or ffmpeg to make, with what the decoder must then report about it. The name
// becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores.
struct MadeFile
{
    const char* name;
    std::string command; // writes "$OUT"
    int channels;
    double rate;
    audio::NumberFormat format;
};

class ToolMadeFiles : public testing::TestWithParam<MadeFile>
{
};

// Makes the file, checks the decoder's header values against the case and its length against soxi,
// then compares each decoded sample with ffmpeg's float output of the same file.
TEST_P(ToolMadeFiles, DecodeSampleExact)
{
    if (!haveProgram("sox") || !haveProgram("ffmpeg") || !haveProgram("soxi"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    const auto& c = GetParam();
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("made.wav");
    // OUT is set in the same shell ahead of the command, so "$OUT" in the command expands to the
    // scratch path.
    ASSERT_EQ(zelvane::test::runCommand("OUT='" + path + "'; " + c.command), 0) << c.command;

    WaveDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path))) << c.name;
    EXPECT_EQ(decoder.getFormat().getNumChannels(), c.channels);
    EXPECT_EQ(decoder.getFormat().getSampleRate(), c.rate);
    // The fallback is signed8, which no case expects, so a decoder that doesn't set the property
    // fails here.
    EXPECT_EQ(decoder.getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::signed8), c.format);
    const std::string frames = commandOutput("soxi -s '" + path + "'");
    // soxi counts samples per channel, as the decoder's frame count does, and ends its output with
    // a newline.
    EXPECT_EQ(std::to_string(decoder.getNumOfSourceSamples()) + "\n", frames);

    const std::string raw = folder.child("ref.f32");
    ASSERT_EQ(zelvane::test::runCommand("ffmpeg -v error -i '" + path + "' -f f32le -c:a pcm_f32le '" + raw + "'"), 0);
    const std::vector<float> reference = zelvane::test::readRawFloats(raw);
    // The reference is interleaved, so it holds frames times channels values. A wrong size must
    // stop the test here, because the loop below indexes the reference without a bounds check.
    ASSERT_EQ(reference.size(), static_cast<size_t>(decoder.getNumOfSourceSamples() * c.channels));

    // Blocks of an odd size, so that block edges fall everywhere.
    audio::Signal32 block(c.channels, 1001);
    // Runs through the interleaved reference across all blocks. For sox_s16, 0.4 s at 44100 Hz is
    // 17640 frames: 17 full blocks of 1001 and a last one of 623.
    size_t at = 0;
    // Counted rather than checked one by one, so a bad decode gives one failure with a number
    // instead of thousands of messages.
    size_t mismatches = 0;
    for (;;)
    {
        const int n = decoder.read(block);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < c.channels; ++ch, ++at)
                mismatches += block.getReadPointer(ch)[i] != reference[at] ? 1 : 0;
        // A read shorter than the block marks the end. A file of an exact multiple of 1001 frames
        // needs one more read, which returns nothing.
        if (n < block.getNumSamples())
            break;
    }
    // Catches a decoder that ends early; without it, the samples never read would not count as
    // mismatches.
    EXPECT_EQ(at, reference.size());
    EXPECT_EQ(mismatches, 0u) << c.name;
}

// Goes after "$OUT" because sox takes its effects behind the output file name.
const std::string soxNoise = " synth 0.4 whitenoise gain -1";
// Ends in "r=", so each case must continue with its sample rate, as in "22050 -c:a pcm_u8". The
// noise source is mono: a case without -ac expects one channel.
const std::string ffmpegNoise = "ffmpeg -v error -y -f lavfi -i anoisesrc=d=0.4:a=0.8:r=";

// The "-rf64 always" cases force the RF64 header, which such short files would not otherwise get.
// The lambda names each test after its case, as in Files/ToolMadeFiles.DecodeSampleExact/sox_u8.
INSTANTIATE_TEST_SUITE_P(
    Files, ToolMadeFiles,
    testing::Values(
        MadeFile{"sox_u8", "sox -n -r 8000 -c 1 -b 8 -e unsigned-integer \"$OUT\"" + soxNoise, 1, 8000,
                 audio::NumberFormat::unsigned8},
        MadeFile{"sox_s16", "sox -n -r 44100 -c 2 -b 16 \"$OUT\"" + soxNoise, 2, 44100, audio::NumberFormat::signed16},
        MadeFile{"sox_s24", "sox -n -r 48000 -c 2 -b 24 \"$OUT\"" + soxNoise, 2, 48000, audio::NumberFormat::signed24},
        MadeFile{"sox_s32", "sox -n -r 96000 -c 1 -b 32 -e signed-integer \"$OUT\"" + soxNoise, 1, 96000,
                 audio::NumberFormat::signed32},
        MadeFile{"sox_f32", "sox -n -r 44100 -c 2 -b 32 -e floating-point \"$OUT\"" + soxNoise, 2, 44100,
                 audio::NumberFormat::float32},
        MadeFile{"sox_f64", "sox -n -r 44100 -c 1 -b 64 -e floating-point \"$OUT\"" + soxNoise, 1, 44100,
                 audio::NumberFormat::float64},
        MadeFile{"sox_6ch_s24", "sox -n -r 48000 -c 6 -b 24 \"$OUT\"" + soxNoise, 6, 48000,
                 audio::NumberFormat::signed24},
        MadeFile{"ffmpeg_u8", ffmpegNoise + "22050 -c:a pcm_u8 \"$OUT\"", 1, 22050, audio::NumberFormat::unsigned8},
        MadeFile{"ffmpeg_s16_stereo", ffmpegNoise + "44100 -ac 2 -c:a pcm_s16le \"$OUT\"", 2, 44100,
                 audio::NumberFormat::signed16},
        MadeFile{"ffmpeg_s24_extensible", ffmpegNoise + "48000 -ac 2 -c:a pcm_s24le \"$OUT\"", 2, 48000,
                 audio::NumberFormat::signed24},
        MadeFile{"ffmpeg_s32", ffmpegNoise + "48000 -c:a pcm_s32le \"$OUT\"", 1, 48000, audio::NumberFormat::signed32},
        MadeFile{"ffmpeg_f32", ffmpegNoise + "44100 -ac 2 -c:a pcm_f32le \"$OUT\"", 2, 44100,
                 audio::NumberFormat::float32},
        MadeFile{"ffmpeg_f64_extensible", ffmpegNoise + "44100 -ac 2 -c:a pcm_f64le \"$OUT\"", 2, 44100,
                 audio::NumberFormat::float64},
        MadeFile{"ffmpeg_6ch_s16", ffmpegNoise + "48000 -ac 6 -c:a pcm_s16le \"$OUT\"", 6, 48000,
                 audio::NumberFormat::signed16},
        MadeFile{"ffmpeg_8ch_f32_96k", ffmpegNoise + "96000 -ac 8 -c:a pcm_f32le \"$OUT\"", 8, 96000,
                 audio::NumberFormat::float32},
        MadeFile{"ffmpeg_rf64_s16", ffmpegNoise + "44100 -ac 2 -c:a pcm_s16le -rf64 always \"$OUT\"", 2, 44100,
                 audio::NumberFormat::signed16},
        MadeFile{"ffmpeg_rf64_s24_6ch", ffmpegNoise + "48000 -ac 6 -c:a pcm_s24le -rf64 always \"$OUT\"", 6, 48000,
                 audio::NumberFormat::signed24},
        MadeFile{"ffmpeg_rf64_f64", ffmpegNoise + "44100 -c:a pcm_f64le -rf64 always \"$OUT\"", 1, 44100,
                 audio::NumberFormat::float64}),
    [](const testing::TestParamInfo<MadeFile>& info) { return info.param.name; });

// The parameterised tests register under Files/ToolMadeFiles, so this plain suite can share the
// name without using their fixture.
TEST(ToolMadeFiles, InfoTextsOfOddLengthFromFfmpeg)
{
    if (!haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("tagged.wav");
    // Texts of even length make entries of odd size followed by a pad byte.
    ASSERT_EQ(zelvane::test::runCommand("ffmpeg -v error -f lavfi -i anoisesrc=d=0.1 -metadata title=Even "
                                        "-metadata artist='Four Five' -metadata album=Odd -metadata genre=Rock "
                                        "-metadata comment='Caf\xC3\xA9!' '" +
                                        path + "'"),
              0);
    WaveDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    // With its closing zero, "Even" takes 5 bytes and a pad byte, while "Four Five" takes 10 and
    // none. A reader that missed a pad would look for the next entry one byte off and lose the
    // texts behind it.
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, ""), "Even");
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::artist, ""), "Four Five");
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::album, ""), "Odd");
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::genre, ""), "Rock");
    // The accented letter is two bytes in UTF-8, so this text is 6 bytes long and its entry is
    // padded too.
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::comment, ""), "Caf\xC3\xA9!");
}
} // namespace
} // namespace waveToolMadeFilesTest
