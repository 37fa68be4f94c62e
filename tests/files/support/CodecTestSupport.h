#pragma once

#include "core/streams/MemoryStream.h"
#include "dsp/signal/Signal32.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/BaseAudioEncoder.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zelvane::test
{
/** A tone mix per channel that lossy codecs keep well: correlation against it tells whether
    the decoded audio is the encoded audio, in place and in length. */
inline velmor::audio::Signal32 makeTones(int channels, int samples, double rate = 44100.0)
{
    velmor::audio::Signal32 block(channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        float* out = block.getWritePointer(c);
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / rate;
            out[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * (440.0 + 110.0 * c) * t) +
                                        0.2 * std::sin(2.0 * M_PI * 1234.5 * t + c));
        }
    }
    return block;
}

/** The tone of each channel: its own frequency, low for the LFE channel, which encoders
    low-pass. */
inline double toneFrequency(int channels, int channel)
{
    const auto speakers = makeAudioFormat(channels).getSpeakers();
    return speakers[static_cast<size_t>(channel)] == velmor::audio::SpeakerId::lowFrequencyEffects
               ? 60.0
               : 300.0 + 170.0 * channel;
}

inline velmor::audio::Signal32 channelTones(int channels, int samples, double rate = 44100.0)
{
    velmor::audio::Signal32 block(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            block.getWritePointer(c)[i] =
                0.3f * static_cast<float>(std::sin(2.0 * M_PI * toneFrequency(channels, c) * i / rate));
    return block;
}

/** Which channel's tone the given channel of the interleaved frames carries (by the power at
    each tone's frequency), so that a delay does not matter. */
inline int toneChannel(const std::vector<float>& frames, int channels, int channel, double rate = 44100.0)
{
    int best = -1;
    double bestPower = 0.0;
    for (int candidate = 0; candidate < channels; ++candidate)
    {
        const double w = 2.0 * M_PI * toneFrequency(channels, candidate) / rate;
        double re = 0.0, im = 0.0;
        for (size_t i = static_cast<size_t>(channel), n = 0; i < frames.size(); i += static_cast<size_t>(channels), ++n)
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
    return best;
}

/** Interleaves the block's channels. */
inline std::vector<float> interleaved(const velmor::audio::Signal32& block)
{
    std::vector<float> out;
    out.reserve(static_cast<size_t>(block.getNumSamples() * block.getNumChannels()));
    for (int i = 0; i < block.getNumSamples(); ++i)
        for (int c = 0; c < block.getNumChannels(); ++c)
            out.push_back(block.getReadPointer(c)[i]);
    return out;
}

/** Normalised correlation of two equally long signals (0 when the lengths differ). */
inline double correlation(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

/** Writes the block as raw little-endian 32-bit float frames, the input of the command-line
    encoders. */
inline void writeRawFloats(const std::string& path, const velmor::audio::Signal32& block)
{
    const std::vector<float> values = interleaved(block);
    Bytes bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    writeFileBytes(path, bytes);
}

/** Writes the block as a 16-bit WAV file through sox, the input of the command-line encoders.
    True when sox succeeded. */
inline bool writeToolWav(const std::string& path, const velmor::audio::Signal32& block, int rate = 44100)
{
    const std::string raw = path + ".f32";
    writeRawFloats(raw, block);
    return runCommand("sox -t raw -e floating-point -b 32 -r " + std::to_string(rate) + " -c " +
                      std::to_string(block.getNumChannels()) + " '" + raw + "' -b 16 '" + path + "'") == 0;
}

/** Encodes the block into the file through the encoder; true when everything was taken and
    the file was completed. */
inline bool encodeFile(velmor::files::BaseAudioEncoder& encoder, const std::string& path,
                       const velmor::audio::Signal32& block, double rate = 44100.0)
{
    if (!encoder.createFile(velmor::files::File(path), makeAudioFormat(block.getNumChannels(), rate)))
        return false;
    if (encoder.write(block) != block.getNumSamples())
        return false;
    return encoder.closeEncoder();
}

/** A memory stream that refuses every write once told to. */
class RefusingStream : public velmor::files::MemoryStream
{
public:
    int write(const void* data, int count) override { return refuse ? 0 : MemoryStream::write(data, count); }
    bool refuse = false;
};
/** A stream that stops taking bytes while blocks are written fails the block that needed it
    (a block long enough that pages are due) and closeEncoder; one that stops after the last
    block fails closeEncoder, which must complete the file. */
template <typename Encoder> void expectStreamErrorsReported(double rate, int longBlock)
{
    for (const bool failWhileWriting : {true, false})
    {
        auto stream = std::make_shared<RefusingStream>();
        Encoder encoder;
        ASSERT_TRUE(encoder.createStreamEncoder(stream, makeAudioFormat(2, rate)));
        if (failWhileWriting)
        {
            stream->refuse = true;
            EXPECT_EQ(encoder.write(makeTones(2, longBlock, rate)), 0);
        }
        else
        {
            EXPECT_EQ(encoder.write(makeTones(2, 1000, rate)), 1000);
            stream->refuse = true;
        }
        EXPECT_FALSE(encoder.closeEncoder()) << (failWhileWriting ? "while writing" : "while finishing");
    }
}
} // namespace zelvane::test
