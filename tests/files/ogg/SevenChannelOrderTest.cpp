// 6.1 files (seven channels) in Ogg Vorbis and Ogg Opus: the channel order both ways, judged by
// the outside tools (oggenc, opusenc, opusdec, ffmpeg) and not by our own order table.
#include "files/ogg/OggVorbisDecoder.h"
#include "files/ogg/OggVorbisEncoder.h"
#include "files/opus/OggOpusDecoder.h"
#include "files/opus/OggOpusEncoder.h"
#include "tests/files/support/CodecTestSupport.h"

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
constexpr int channels = 7;

bool haveTools(const char* encoder, const char* decoder)
{
    return haveProgram(encoder) && haveProgram(decoder) && haveProgram("ffmpeg") && haveProgram("ffprobe") &&
           haveProgram("sox");
}

/** Each channel's own tone; the fourth channel of 6.1 is the LFE, which encoders low-pass. */
double toneFrequency(int channel)
{
    return channel == 3 ? 60.0 : 300.0 + 170.0 * channel;
}

audio::Signal32 sevenTones(double rate)
{
    audio::Signal32 block(channels, static_cast<int>(rate / 2));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.getWritePointer(c)[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * toneFrequency(c) * i / rate));
    return block;
}

/** Which tone each channel of the interleaved frames carries, by the power at each tone's
    frequency; -1 for a channel without any. */
std::vector<int> tonesOf(const std::vector<float>& frames, double rate)
{
    std::vector<int> result;
    for (int channel = 0; channel < channels; ++channel)
    {
        int best = -1;
        double bestPower = 0.0;
        for (int candidate = 0; candidate < channels; ++candidate)
        {
            const double w = 2.0 * M_PI * toneFrequency(candidate) / rate;
            double re = 0.0, im = 0.0;
            size_t n = 0;
            for (size_t i = static_cast<size_t>(channel); i < frames.size(); i += channels, ++n)
            {
                re += frames[i] * std::cos(w * static_cast<double>(n));
                im += frames[i] * std::sin(w * static_cast<double>(n));
            }
            if (re * re + im * im > bestPower)
            {
                bestPower = re * re + im * im;
                best = candidate;
            }
        }
        result.push_back(best);
    }
    return result;
}

/** The interleaved floats of a WAV file written by a decoding tool, through sox. */
std::vector<float> wavFloats(const std::string& wav, const std::string& raw)
{
    if (runCommand("sox '" + wav + "' -t raw -e floating-point -b 32 '" + raw + "'") != 0)
        return {};
    return readRawFloats(raw);
}

const std::vector<int> inOrder{0, 1, 2, 3, 4, 5, 6};

struct Codec
{
    const char* name;
    double rate;
    /** Makes the file from a WAV in the WAV (6.1: L R C LFE BC SL SR) order. */
    std::string (*toolEncode)(const std::string& wav, const std::string& out);
    /** Decodes the file to a WAV in the WAV order; null when the tool cannot. */
    std::string (*toolDecode)(const std::string& file, const std::string& wav);
    bool (*ourEncode)(const std::string& path, const audio::Signal32& block);
    std::vector<float> (*ourDecode)(const std::string& path);
};

template <typename Decoder> std::vector<float> decodeWith(const std::string& path)
{
    Decoder decoder;
    if (!decoder.openFile(File(path)) || decoder.getFormat().getNumChannels() != channels)
        return {};
    return readAllInterleaved(decoder, channels);
}

const Codec codecs[] = {
    {"Vorbis", 44100.0,
     [](const std::string& wav, const std::string& out) { return "oggenc -Q '" + wav + "' -o '" + out + "'"; },
     nullptr, // oggdec 1.4 garbles seven channels in any file, oggenc's own included
     [](const std::string& path, const audio::Signal32& block)
     {
         OggVorbisEncoder encoder;
         encoder.setProperty(OggVorbisEncoder::fixedBitRateProperty, false, false);
         return encodeFile(encoder, path, block, 44100.0);
     },
     decodeWith<OggVorbisDecoder>},
    {"Opus", 48000.0,
     [](const std::string& wav, const std::string& out)
     { return "opusenc --quiet --bitrate 400 '" + wav + "' '" + out + "'"; },
     [](const std::string& file, const std::string& wav) { return "opusdec --quiet '" + file + "' '" + wav + "'"; },
     [](const std::string& path, const audio::Signal32& block)
     {
         OggOpusEncoder encoder;
         encoder.setProperty(OggOpusEncoder::bitRateProperty, 400, false);
         return encodeFile(encoder, path, block, 48000.0);
     },
     decodeWith<OggOpusDecoder>},
};
} // namespace

// A file the tool made from a 6.1 WAV: ffmpeg calls it 6.1 and finds the WAV order in it, and so
// do we.
TEST(SevenChannelOrder, ToolMadeFilesAreReadInTheWavOrder)
{
    for (const auto& codec : codecs)
    {
        if (!haveTools(codec.name[0] == 'V' ? "oggenc" : "opusenc", codec.name[0] == 'V' ? "oggenc" : "opusdec"))
            GTEST_SKIP() << "encoding tools, ffmpeg or sox missing";
        ScratchFolder folder;
        const auto tones = sevenTones(codec.rate);
        const std::string wav = folder.child("in.wav");
        const std::string made = folder.child("made");
        ASSERT_TRUE(writeToolWav(wav, tones, static_cast<int>(codec.rate)));
        ASSERT_EQ(runCommand(codec.toolEncode(wav, made)), 0) << codec.name;
        EXPECT_NE(commandOutput("ffprobe -v error -show_entries stream=channel_layout '" + made + "'").find("=6.1"),
                  std::string::npos)
            << codec.name;
        ASSERT_EQ(tonesOf(ffmpegFloats(made, folder.child("ref.f32")), codec.rate), inOrder) << codec.name;
        EXPECT_EQ(tonesOf(codec.ourDecode(made), codec.rate), inOrder) << codec.name;
    }
}

// Our file from channels in the WAV order: ffmpeg and opusdec find each tone in its channel.
TEST(SevenChannelOrder, OwnFilesAreReadByTheToolsInTheWavOrder)
{
    for (const auto& codec : codecs)
    {
        if (!haveTools(codec.name[0] == 'V' ? "oggenc" : "opusenc", codec.name[0] == 'V' ? "oggenc" : "opusdec"))
            GTEST_SKIP() << "encoding tools, ffmpeg or sox missing";
        ScratchFolder folder;
        const auto tones = sevenTones(codec.rate);
        const std::string ours = folder.child("ours");
        ASSERT_TRUE(codec.ourEncode(ours, tones)) << codec.name;
        EXPECT_EQ(tonesOf(ffmpegFloats(ours, folder.child("ref.f32")), codec.rate), inOrder) << codec.name;
        if (codec.toolDecode != nullptr)
        {
            const std::string wav = folder.child("tool.wav");
            ASSERT_EQ(runCommand(codec.toolDecode(ours, wav)), 0) << codec.name;
            EXPECT_EQ(tonesOf(wavFloats(wav, folder.child("tool.f32")), codec.rate), inOrder) << codec.name;
        }
        EXPECT_EQ(tonesOf(codec.ourDecode(ours), codec.rate), inOrder) << codec.name;
    }
}
