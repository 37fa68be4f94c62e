// A corpus that the Debian tools write at test time: whole, chained, truncated and misnamed
// files in every format, each opened through the format registry and read to the end as the
// import does. Each has one expected outcome: decoded whole, decoded in part with a warning
// that says where the audio ended, or refused with the decoder's reason.
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/MediaFileFormatManager.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
enum class Outcome
{
    whole,    // every sample, no warning
    partial,  // what decodes, with a warning
    refused,  // no decoder, with a reason beyond the file's name
    converted // every sample, changed to the start's format, with a warning
};

struct CorpusFile
{
    const char* name;
    // Runs in the scratch folder, with the sources below made; writes the file named by $OUT.
    std::string command;
    const char* fileName;
    Outcome outcome;
    // For a whole file: the frames it holds, or when 0 the frames ffmpeg decodes; for a file
    // read in part: the frames read when known, else 0; for a refused file: -1 when the reason
    // must be the decoding library's own.
    int frames;
};

// Sources every command may use: 3 s of stereo tones at 44.1 kHz, 2 s of mono at 22.05 kHz,
// 2 s of stereo at 44.1 kHz, 3 s of stereo noise at 44.1 kHz (which fills MP3's bit reservoir).
const char* const sources = "sox -n -r 44100 -c 2 -b 16 long.wav synth 3 sine 440 sine 660 gain -6 && "
                            "sox -n -r 22050 -c 1 -b 16 mono22.wav synth 2 sine 330 gain -6 && "
                            "sox -n -r 44100 -c 2 -b 16 short.wav synth 2 sine 550 sine 770 gain -6 && "
                            "sox -n -r 44100 -c 2 -b 16 rich.wav synth 3 pinknoise pinknoise gain -8";

// The first half of a file, by bytes.
std::string half(const std::string& from)
{
    return "head -c $(( $(stat -c %s " + from + ") / 2 )) " + from + " > \"$OUT\"";
}

const CorpusFile corpus[] = {
    // Chained Ogg: links of one format are read through; a later link of another format is
    // converted (mono and stereo) or refused (a change of rate), never cut off.
    // Each link's serial number is given: the encoders draw one at random, and may draw the same twice.
    {"vorbis chain, one format",
     "oggenc -Q -s 1 long.wav -o a.ogg && oggenc -Q -s 2 short.wav -o b.ogg && cat a.ogg b.ogg > \"$OUT\"", "chain.ogg",
     Outcome::whole, 220500},
    {"vorbis chain, channels change",
     "sox short.wav -c 1 mono44.wav && oggenc -Q -s 1 long.wav -o a.ogg && "
     "oggenc -Q -s 2 mono44.wav -o b.ogg && cat a.ogg b.ogg > \"$OUT\"",
     "chain.ogg", Outcome::converted, 220500},
    {"vorbis chain, rate and channels change",
     "oggenc -Q -s 1 long.wav -o a.ogg && oggenc -Q -s 2 mono22.wav -o b.ogg && cat a.ogg b.ogg > \"$OUT\"",
     "chain.ogg", Outcome::refused, 0},
    {"opus chain, one format",
     "opusenc --quiet --serial 1 long.wav a.opus && opusenc --quiet --serial 2 short.wav b.opus && cat a.opus b.opus > "
     "\"$OUT\"",
     "chain.opus", Outcome::whole, 240000},
    {"opus chain, channels change",
     "opusenc --quiet --serial 1 long.wav a.opus && opusenc --quiet --serial 2 mono22.wav b.opus && cat a.opus b.opus "
     "> \"$OUT\"",
     "chain.opus", Outcome::converted, 240000},
    // Files made with a fixed serial number and then joined: the links share it, or one comes
    // back, and every link is still read.
    {"vorbis chain, one serial",
     "oggenc -Q -s 7 long.wav -o a.ogg && oggenc -Q -s 7 short.wav -o b.ogg && cat a.ogg b.ogg > \"$OUT\"", "chain.ogg",
     Outcome::whole, 220500},
    {"vorbis chain, one serial, channels change",
     "sox short.wav -c 1 mono44.wav && oggenc -Q -s 7 long.wav -o a.ogg && "
     "oggenc -Q -s 7 mono44.wav -o b.ogg && cat a.ogg b.ogg > \"$OUT\"",
     "chain.ogg", Outcome::converted, 220500},
    {"vorbis chain, one serial, rate and channels change",
     "oggenc -Q -s 7 long.wav -o a.ogg && oggenc -Q -s 7 mono22.wav -o b.ogg && cat a.ogg b.ogg > \"$OUT\"",
     "chain.ogg", Outcome::refused, 0},
    {"vorbis chain, a serial comes back",
     "oggenc -Q -s 1 long.wav -o a.ogg && oggenc -Q -s 2 short.wav -o b.ogg && cat a.ogg b.ogg a.ogg > \"$OUT\"",
     "chain.ogg", Outcome::whole, 352800},
    {"opus chain, one serial",
     "opusenc --quiet --serial 7 long.wav a.opus && opusenc --quiet --serial 7 short.wav b.opus && cat a.opus b.opus > "
     "\"$OUT\"",
     "chain.opus", Outcome::whole, 240000},
    {"opus chain, one serial, channels change",
     "opusenc --quiet --serial 7 long.wav a.opus && opusenc --quiet --serial 7 mono22.wav b.opus && cat a.opus b.opus "
     "> \"$OUT\"",
     "chain.opus", Outcome::converted, 240000},
    {"opus chain, a serial comes back",
     "opusenc --quiet --serial 1 long.wav a.opus && opusenc --quiet --serial 2 short.wav b.opus && "
     "cat a.opus b.opus a.opus > \"$OUT\"",
     "chain.opus", Outcome::whole, 384000},
    // Content under another format's extension goes to the decoders that read it.
    {"mp3 named wav", "lame --quiet long.wav \"$OUT\"", "misnamed.wav", Outcome::whole, 0},
    {"mp3 named m4a", "lame --quiet long.wav \"$OUT\"", "misnamed.m4a", Outcome::whole, 0},
    {"flac named ogg", "flac -s long.wav -o \"$OUT\"", "misnamed.ogg", Outcome::whole, 0},
    {"wav named mp3", "cp long.wav \"$OUT\"", "misnamed.mp3", Outcome::whole, 132300},
    {"flac named mp3", "flac -s long.wav -o \"$OUT\"", "misnamed.mp3", Outcome::whole, 132300},
    {"m4a named mp3", "ffmpeg -v error -i long.wav -c:a aac -f mp4 \"$OUT\"", "misnamed.mp3", Outcome::whole, 132300},
    {"aiff named wav", "sox long.wav -t aiff \"$OUT\"", "misnamed.wav", Outcome::whole, 132300},
    {"opus named ogg", "opusenc --quiet long.wav \"$OUT\"", "misnamed.ogg", Outcome::whole, 144000},
    {"vorbis named opus", "oggenc -Q long.wav -o \"$OUT\"", "misnamed.opus", Outcome::whole, 132300},
    {"w64 named aiff", "sox long.wav -t w64 \"$OUT\"", "misnamed.aiff", Outcome::whole, 132300},
    {"text named flac", "echo 'not audio at all' > \"$OUT\"", "text.flac", Outcome::refused, 0},
    // Truncated files: what decodes is read, and a warning says where it ended.
    {"truncated flac", "flac -s long.wav -o t.flac && " + half("t.flac"), "truncated.flac", Outcome::partial, 0},
    {"truncated wav", "cp long.wav t.wav && " + half("t.wav"), "truncated.wav", Outcome::partial, 0},
    {"truncated aiff", "sox long.wav t.aiff && " + half("t.aiff"), "truncated.aiff", Outcome::partial, 0},
    {"truncated w64", "sox long.wav t.w64 && " + half("t.w64"), "truncated.w64", Outcome::partial, 0},
    // A cut MP3 with a LAME tag: the encoder delay is still dropped.
    {"truncated mp3", "lame --quiet long.wav t.mp3 && " + half("t.mp3"), "truncated.mp3", Outcome::partial, 0},
    // Ogg pages hold a few kilobytes: the cut file must keep some of them.
    {"truncated vorbis",
     "sox long.wav long.wav long.wav long.wav l.wav && oggenc -Q l.wav -o t.ogg && " + half("t.ogg"), "truncated.ogg",
     Outcome::partial, 0},
    {"vorbis without a whole audio page", "oggenc -Q long.wav -o t.ogg && head -c 5000 t.ogg > \"$OUT\"", "stub.ogg",
     Outcome::refused, 0},
    {"truncated opus", "opusenc --quiet long.wav t.opus && " + half("t.opus"), "truncated.opus", Outcome::partial, 0},
    // Links that share a serial number, cut off halfway through the second (noise, so that its
    // pages hold audio): the first is read whole.
    {"vorbis chain, one serial, cut in the second link",
     "oggenc -Q -s 7 long.wav -o a.ogg && oggenc -Q -s 7 rich.wav -o b.ogg && cat a.ogg b.ogg > c.ogg && "
     "head -c $(( $(stat -c %s a.ogg) + $(stat -c %s b.ogg) / 2 )) c.ogg > \"$OUT\"",
     "truncated.ogg", Outcome::partial, 0},
    {"opus chain, one serial, cut in the second link",
     "opusenc --quiet --serial 7 long.wav a.opus && opusenc --quiet --serial 7 rich.wav b.opus && "
     "cat a.opus b.opus > c.opus && head -c $(( $(stat -c %s a.opus) + $(stat -c %s b.opus) / 2 )) c.opus > \"$OUT\"",
     "truncated.opus", Outcome::partial, 0},
    // Cut off in the second link's headers: the first link is all there is.
    {"vorbis chain, one serial, cut in the second link's headers",
     "oggenc -Q -s 7 long.wav -o a.ogg && oggenc -Q -s 7 short.wav -o b.ogg && cat a.ogg b.ogg > c.ogg && "
     "head -c $(( $(stat -c %s a.ogg) + 2000 )) c.ogg > \"$OUT\"",
     "truncated.ogg", Outcome::partial, 132300},
    {"opus chain, one serial, cut in the second link's headers",
     "opusenc --quiet --serial 7 long.wav a.opus && opusenc --quiet --serial 7 short.wav b.opus && "
     "cat a.opus b.opus > c.opus && head -c $(( $(stat -c %s a.opus) + 500 )) c.opus > \"$OUT\"",
     "truncated.opus", Outcome::partial, 144000},
    // MPEG-4 with its index in front decodes up to the cut; with the index at the end (cut off)
    // nothing can be found.
    {"truncated m4a, index first",
     "ffmpeg -v error -i long.wav -c:a aac -movflags +faststart t.m4a && " + half("t.m4a"), "truncated.m4a",
     Outcome::partial, 0},
    {"truncated m4a, index last", "ffmpeg -v error -i long.wav -c:a aac t.m4a && " + half("t.m4a"), "truncated.m4a",
     Outcome::refused, -1},
    // STREAMINFO's 36-bit total (bytes 21 to 25, low 32 bits from 22) rewritten to half the 132300 frames.
    {"flac header states half",
     "flac -s long.wav -o \"$OUT\" && printf '\\001\\002\\146' | "
     "dd of=\"$OUT\" bs=1 seek=23 conv=notrunc status=none",
     "understated.flac", Outcome::partial, 132300},
};

void PrintTo(const CorpusFile& c, std::ostream* out)
{
    *out << c.name;
}

int framesOfFfmpeg(const std::string& path, int channels, ScratchFolder& folder)
{
    return static_cast<int>(ffmpegFloats(path, folder.child("ffmpeg.f32")).size()) / channels;
}

class ToolMadeCorpus : public testing::TestWithParam<CorpusFile>
{
};

TEST_P(ToolMadeCorpus, ImportsWholeInPartWithAWarningOrRefusesWithAReason)
{
    const CorpusFile& c = GetParam();
    for (const char* tool : {"sox", "ffmpeg", "flac", "lame", "oggenc", "opusenc"})
        if (!haveProgram(tool))
            GTEST_SKIP() << tool << " missing";
    ScratchFolder folder;
    const std::string path = folder.child(c.fileName);
    ASSERT_EQ(runCommand("cd '" + folder.path() + "' && " + sources + " && OUT='" + path + "' && " + c.command), 0)
        << c.command;

    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    auto decoder = manager.createAudioDecoderFromFile(File(path), error, nullptr);
    const std::string parseError = "Unable to parse the file " + std::string(c.fileName);
    if (c.outcome == Outcome::refused)
    {
        ASSERT_EQ(decoder, nullptr) << c.name;
        EXPECT_EQ(error.rfind(parseError + ". ", 0), 0u) << c.name << ": " << error;
        EXPECT_GT(error.size(), parseError.size() + 10) << c.name << ": " << error;
        if (c.frames < 0)
        {
            EXPECT_NE(error.find("The decoder reports: "), std::string::npos) << c.name << ": " << error;
        }
        return;
    }
    ASSERT_NE(decoder, nullptr) << c.name << ": " << error;
    const int channels = decoder->getFormat().getNumChannels();
    const int64_t length = decoder->getNumOfSourceSamples();
    // Read to the end as the import does: every block up to the length must come whole.
    audio::Signal32 block(channels, 65536);
    int64_t delivered = 0;
    while (delivered < length)
    {
        const int wanted = static_cast<int>(std::min<int64_t>(65536, length - delivered));
        block.ensureDimensions(channels, wanted);
        const int got = decoder->read(block);
        delivered += got;
        if (got != wanted)
            break;
    }
    if (c.outcome == Outcome::converted)
    {
        EXPECT_EQ(delivered, length) << c.name;
        EXPECT_EQ(length, c.frames) << c.name;
        EXPECT_EQ(decoder->getWarnings().size(), 1u) << c.name;
    }
    else if (c.outcome == Outcome::whole)
    {
        EXPECT_EQ(delivered, length) << c.name;
        EXPECT_TRUE(decoder->getWarnings().empty()) << c.name << ": " << decoder->getWarnings().front();
        EXPECT_EQ(length, c.frames != 0 ? c.frames : framesOfFfmpeg(path, channels, folder)) << c.name;
    }
    else
    {
        ASSERT_FALSE(decoder->getWarnings().empty()) << c.name;
        EXPECT_GT(delivered, 0) << c.name;
        if (c.frames != 0)
        {
            EXPECT_EQ(delivered, c.frames) << c.name;
        }
        // A cut file is read up to the sample the warning names.
        const std::string& warning = decoder->getWarnings().front();
        if (warning.find("ends at") != std::string::npos)
        {
            EXPECT_NE(warning.find("(sample " + std::to_string(delivered)), std::string::npos)
                << c.name << ": " << warning;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ToolMadeCorpus, testing::ValuesIn(corpus),
                         [](const testing::TestParamInfo<CorpusFile>& info)
                         {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// A cut MP3 starts where the whole one does: the encoder's priming samples that its LAME tag
// names are dropped although the tag's length no longer fits.
TEST(ToolMadeCorpusMp3, ACutFileStartsWhereTheWholeOneDoes)
{
    if (!haveProgram("sox") || !haveProgram("lame"))
        GTEST_SKIP() << "sox or lame missing";
    ScratchFolder folder;
    ASSERT_EQ(runCommand("cd '" + folder.path() + "' && " + sources +
                         " && lame --quiet rich.wav whole.mp3 && head -c 30000 whole.mp3 > cut.mp3"),
              0);
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    auto whole = manager.createAudioDecoderFromFile(File(folder.child("whole.mp3")), error, nullptr);
    auto cut = manager.createAudioDecoderFromFile(File(folder.child("cut.mp3")), error, nullptr);
    ASSERT_TRUE(whole && cut) << error;
    EXPECT_EQ(whole->getNumOfSourceSamples(), 132300);
    EXPECT_TRUE(whole->getWarnings().empty());
    ASSERT_EQ(cut->getWarnings().size(), 1u);
    const auto a = readAllInterleaved(*whole, 2);
    const auto b = readAllInterleaved(*cut, 2);
    ASSERT_EQ(static_cast<int64_t>(b.size()), cut->getNumOfSourceSamples() * 2);
    ASSERT_GT(b.size(), 40000u);
    EXPECT_EQ(countMismatches(std::vector<float>(a.begin(), a.begin() + 40000),
                              std::vector<float>(b.begin(), b.begin() + 40000)),
              0u);
}

struct SeekFile
{
    const char* name;
    std::string command; // as in the corpus, from long.wav
    const char* fileName;
    float tolerance; // 0 for lossless formats
};

void PrintTo(const SeekFile& c, std::ostream* out)
{
    *out << c.name;
}

const SeekFile seekFiles[] = {
    {"wav", "cp long.wav \"$OUT\"", "s.wav", 0.0f},
    {"aiff", "sox long.wav \"$OUT\"", "s.aiff", 0.0f},
    {"w64", "sox long.wav \"$OUT\"", "s.w64", 0.0f},
    {"flac", "flac -s long.wav -o \"$OUT\"", "s.flac", 0.0f},
    // Ogg FLAC has no decoder of its own: the FFmpeg fallback reads it.
    {"ogg flac", "flac -s --ogg long.wav -o o.oga && cp o.oga \"$OUT\"", "s.xyz", 0.0f},
    {"vorbis", "oggenc -Q long.wav -o \"$OUT\"", "s.ogg", 1e-6f},
    {"opus", "opusenc --quiet long.wav \"$OUT\"", "s.opus", 1e-6f},
    // Links that share a serial number: seeks cross from link to link.
    {"vorbis chain, one serial",
     "oggenc -Q -s 7 long.wav -o a.ogg && oggenc -Q -s 7 short.wav -o b.ogg && cat a.ogg b.ogg > \"$OUT\"", "c.ogg",
     1e-6f},
    {"opus chain, one serial",
     "opusenc --quiet --serial 7 long.wav a.opus && opusenc --quiet --serial 7 short.wav b.opus && "
     "cat a.opus b.opus > \"$OUT\"",
     "c.opus", 1e-6f},
    {"mp3 vbr", "lame --quiet -V2 rich.wav \"$OUT\"", "s.mp3", 1e-6f},
    {"mp3 named wav", "lame --quiet long.wav \"$OUT\"", "mp3.wav", 1e-6f},
    // ffmpeg's AAC encoder codes noise bands, whose noise the decoder draws afresh after a seek.
    {"m4a", "ffmpeg -v error -i long.wav -c:a aac \"$OUT\"", "s.m4a", 1e-3f},
};

class ToolMadeSeeks : public testing::TestWithParam<SeekFile>
{
};

// Forty seeks to random places read what a full decode has there, sample for sample (lossy
// formats within rounding).
TEST_P(ToolMadeSeeks, RandomSeeksMatchAFullDecode)
{
    const SeekFile& c = GetParam();
    for (const char* tool : {"sox", "ffmpeg", "flac", "lame", "oggenc", "opusenc"})
        if (!haveProgram(tool))
            GTEST_SKIP() << tool << " missing";
    ScratchFolder folder;
    const std::string path = folder.child(c.fileName);
    ASSERT_EQ(runCommand("cd '" + folder.path() + "' && " + sources + " && OUT='" + path + "' && " + c.command), 0);
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    auto decoder = manager.createAudioDecoderFromFile(File(path), error, nullptr);
    ASSERT_NE(decoder, nullptr) << error;
    const int channels = decoder->getFormat().getNumChannels();
    const int64_t length = decoder->getNumOfSourceSamples();
    const std::vector<float> all = readAllInterleaved(*decoder, channels);
    ASSERT_EQ(static_cast<int64_t>(all.size()), length * channels);

    uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    int wrong = 0;
    for (int seek = 0; seek < 40; ++seek)
    {
        const int64_t at = static_cast<int64_t>(next() % static_cast<uint32_t>(length - 2000));
        ASSERT_TRUE(decoder->setPosition(at)) << at;
        audio::Signal32 block(channels, 1500);
        ASSERT_EQ(decoder->read(block), 1500) << at;
        float error = 0.0f;
        for (int i = 0; i < 1500; ++i)
            for (int ch = 0; ch < channels; ++ch)
                error = std::max(
                    error, std::abs(block.getReadPointer(ch)[i] - all[static_cast<size_t>((at + i) * channels + ch)]));
        if (error > c.tolerance && ++wrong <= 3)
            ADD_FAILURE() << c.name << ": seek to " << at << " differs by " << error;
    }
    EXPECT_EQ(wrong, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, ToolMadeSeeks, testing::ValuesIn(seekFiles),
                         [](const testing::TestParamInfo<SeekFile>& info)
                         {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });
} // namespace
