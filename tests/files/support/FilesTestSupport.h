/*
 * Gives the file tests repeatable input and ways to look at the result. Noise is computed from
 * frame index and channel alone, so a test can recompute any stretch of it instead of keeping a
 * copy. RiffBuilder assembles headers byte by byte, and its finished bytes go to disk through
 * writeFileBytes or into a decoder through streamOf. For the way back, bytesOf, readAllInterleaved
 * and ffmpegFloats return plain vectors that countMismatches or the little-endian readers can
 * check.
 */
#pragma once

#include "core/streams/MemoryStream.h"
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "tests/support/TestFolders.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace zelvane::test
{
using Bytes = std::vector<unsigned char>;

inline velmor::audio::AudioFormat makeAudioFormat(int channels, double rate = 44100.0)
{
    velmor::audio::AudioFormat format;
    // The default mapping gives the channels their speakers, which toneFrequency looks up to find
    // the LFE channel.
    format.createDefaultChannelMapping(channels);
    format.setSampleRate(rate);
    return format;
}

/** A reproducible value in [-1, 1) for every (index, channel). */
inline float noiseSample(int64_t index, int channel)
{
    // The channel counts from 1 here because index 0 of channel 0 would otherwise give x = 0,
    // which the shifts and multiplications below leave at 0. The arithmetic is unsigned, so
    // overflow wraps and stays well defined.
    uint64_t x = static_cast<uint64_t>(index) * 0x9E3779B97F4A7C15ULL +
                 static_cast<uint64_t>(channel + 1) * 0xD1B54A32D192ED03ULL;
    // The shifts fold high bits into low ones and the multiplication carries low bits up again, so
    // neighbouring indices give unrelated values in the upper 32 bits that become the sample.
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 29;
    return static_cast<float>(static_cast<int32_t>(x >> 32)) / 2147483648.0f;
}

// Noise that can be cut anywhere: frame i of a block made with start 500 equals frame 500 + i of a
// block made with start 0 and the same gain.
inline velmor::audio::Signal32 makeNoise(int channels, int samples, int64_t start = 0, float gain = 0.9f)
{
    velmor::audio::Signal32 block(channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        float* out = block.getWritePointer(c);
        for (int i = 0; i < samples; ++i)
            out[i] = gain * noiseSample(start + i, c);
    }
    return block;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline Bytes readFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Replaces what the file held; the stream's destructor flushes and closes it, so the bytes can be
// read back once this returns.
inline void writeFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/** Interleaved little-endian 32-bit floats of a raw file. */
inline std::vector<float> readRawFloats(const std::string& path)
{
    const Bytes bytes = readFileBytes(path);
    // The division drops an incomplete last value: 10 bytes give 2 floats. The copy takes the
    // bytes in host order, so the values are right on a little-endian machine.
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// Reads through at(), so an offset past the end throws std::out_of_range instead of returning
// stray memory. Bytes 34 12 00 00 give 0x1234.
inline uint32_t le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
           static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

inline uint16_t le16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

inline uint64_t le64(const Bytes& b, size_t at)
{
    return static_cast<uint64_t>(le32(b, at)) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

// The range at to at + n must lie within the bytes: iterators are not bounds-checked as le32 is.
inline std::string text(const Bytes& b, size_t at, size_t n)
{
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

/** The output of a shell command (stdout only). */
inline std::string commandOutput(const std::string& command)
{
    std::string output;
    // When the pipe cannot be opened the result is empty. The exit status is dropped, so use
    // runCommand where success matters.
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

/** Builds RIFF files chunk by chunk, for hand-made and malformed inputs. */
class RiffBuilder
{
public:
    // Writes the 12-byte file header with a size of 0, which finish replaces. Passing another form
    // such as RF64 changes only the first four bytes.
    explicit RiffBuilder(const std::string& form = "RIFF") { put(form), u32(0), put("WAVE"); }

    RiffBuilder& put(const std::string& s)
    {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    RiffBuilder& put(const Bytes& b)
    {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    RiffBuilder& u16(uint16_t v)
    {
        m_bytes.push_back(static_cast<unsigned char>(v));
        m_bytes.push_back(static_cast<unsigned char>(v >> 8));
        return *this;
    }
    RiffBuilder& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    // The low word goes first, which keeps the whole value little-endian.
    RiffBuilder& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }

    /** A chunk with its real size and a pad byte when odd. */
    RiffBuilder& chunk(const std::string& id, const Bytes& body)
    {
        return chunkWithSize(id, static_cast<uint32_t>(body.size()), body, true);
    }
    /** A chunk whose size field says size, whatever the body holds. */
    RiffBuilder& chunkWithSize(const std::string& id, uint32_t size, const Bytes& body, bool pad = false)
    {
        // The size field never counts the pad byte: chunk with a 3-byte body writes size 3 and 12
        // bytes in all. Padding follows the real body length, not the size claimed in the header.
        put(id).u32(size).put(body);
        if (pad && (body.size() & 1) != 0)
            m_bytes.push_back(0);
        return *this;
    }

    // The 16-byte body of a format chunk, without id and size, to be passed to chunk. The byte
    // rate is derived: 44100 Hz with a block align of 4 gives 176400.
    static Bytes fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits)
    {
        // The int argument picks the private constructor, so no file header gets in front of the
        // fields.
        RiffBuilder b(0);
        b.u16(tag).u16(channels).u32(rate).u32(rate * blockAlign).u16(blockAlign).u16(bits);
        return b.m_bytes;
    }

    static Bytes pcm16(const std::vector<int16_t>& samples)
    {
        RiffBuilder b(0);
        // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is stored as FE FF.
        for (const auto s : samples)
            b.u16(static_cast<uint16_t>(s));
        return b.m_bytes;
    }

    /** The bytes with the RIFF size filled in. */
    Bytes finish() const
    {
        Bytes out = m_bytes;
        if (out.size() >= 8)
        {
            // The size leaves out the form id and the size field itself, so 44 bytes give 36. Only
            // the copy is changed, and the builder can go on growing.
            const auto size = static_cast<uint32_t>(out.size() - 8);
            for (int i = 0; i < 4; ++i)
                out[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
        }
        return out;
    }

    // For patching or cutting the bytes by hand. A size written here at offset 4 does not survive
    // finish.
    Bytes& bytes() { return m_bytes; }

private:
    explicit RiffBuilder(int) {}
    Bytes m_bytes;
};

/** A memory stream holding the bytes, at position 0. */
inline std::shared_ptr<velmor::files::MemoryStream> streamOf(const Bytes& bytes)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (!bytes.empty())
        stream->write(bytes.data(), static_cast<int>(bytes.size()));
    stream->setPosition(0);
    return stream;
}

/** Everything a memory stream holds. */
inline Bytes bytesOf(velmor::files::MemoryStream& stream)
{
    Bytes out(static_cast<size_t>(stream.getLength()));
    // The position is put back at the end, so a stream can be inspected while an encoder is still
    // writing to it.
    const long long position = stream.getPosition();
    stream.setPosition(0);
    if (!out.empty())
        stream.read(out.data(), static_cast<int>(out.size()));
    stream.setPosition(position);
    return out;
}
/** Everything the reader delivers from its position on, interleaved, read in blocks of an odd
    size so that block edges fall everywhere. */
inline std::vector<float> readAllInterleaved(velmor::audio::BaseAudioReader& reader, int channels)
{
    std::vector<float> out;
    velmor::audio::Signal32 block(channels, 1001);
    for (;;)
    {
        const int n = reader.read(block);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                out.push_back(block.getReadPointer(c)[i]);
        // A short block means the end. A source of exactly 2002 frames therefore takes a third
        // read, which returns 0.
        if (n < block.getNumSamples())
            return out;
    }
}

/** The file as ffmpeg decodes it to interleaved 32-bit floats; empty when ffmpeg fails. */
inline std::vector<float> ffmpegFloats(const std::string& path, const std::string& rawPath)
{
    if (runCommand("ffmpeg -v error -y -i '" + path + "' -f f32le -c:a pcm_f32le '" + rawPath + "'") != 0)
        return {};
    return readRawFloats(rawPath);
}

/** How many values differ, counting a length difference as that many mismatches. */
inline size_t countMismatches(const std::vector<float>& a, const std::vector<float>& b)
{
    // The sizes are unsigned, so the smaller is taken from the larger. Ten values against the
    // first seven of them count 3.
    size_t mismatches = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        mismatches += a[i] != b[i] ? 1 : 0;
    return mismatches;
}
} // namespace zelvane::test
