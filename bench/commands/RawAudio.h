#pragma once

// Raw interleaved 32-bit float files for the whole-process benchmark commands, and the
// streaming of one through a processor with its output aligned to its input.

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/Signal32.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zelvane::bench
{
/** Interleaved stereo frames into their two channels. */
inline void partStereo(const float* interleaved, float* left, float* right, int frames)
{
    int i = 0;
#if defined(__SSE2__)
    // Four frames at a time: the baseline build does not vectorise the strided loop.
    for (; i + 4 <= frames; i += 4)
    {
        const __m128 first = _mm_loadu_ps(interleaved + 2 * i);
        const __m128 second = _mm_loadu_ps(interleaved + 2 * i + 4);
        _mm_storeu_ps(left + i, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + i, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; i < frames; ++i)
    {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
}

/** Two channels into interleaved stereo frames, both in one pass. */
inline void interleaveStereo(const float* left, const float* right, float* interleaved, int frames)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= frames; i += 4)
    {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        _mm_storeu_ps(interleaved + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(interleaved + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (; i < frames; ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
}

inline std::vector<float> readRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<float> data(static_cast<size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
    return data;
}

inline void writeRaw(const std::string& path, const std::vector<float>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
}

/** Interleaved frames into a signal of the channels; false at the end of the file. */
inline bool readBlock(std::ifstream& in, int channels, int frames, std::vector<float>& buffer,
                      velmor::audio::Signal32& block)
{
    buffer.resize(static_cast<size_t>(frames * channels));
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size() * sizeof(float)));
    const int got = static_cast<int>(in.gcount() / static_cast<std::streamsize>(sizeof(float))) / channels;
    if (got == 0)
        return false;
    // The block's storage is reused while nobody else holds it.
    block.ensureDimensions(channels, got);
    if (channels == 2)
    {
        partStereo(buffer.data(), block.getWritePointer(0), block.getWritePointer(1), got);
        return true;
    }
    if (channels == 1)
    {
        // Nothing to part: one copy, which the strided pass below does a sample at a time.
        std::copy_n(buffer.data(), got, block.getWritePointer(0));
        return true;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* row = block.getWritePointer(c);
        for (int i = 0; i < got; ++i)
            row[i] = buffer[static_cast<size_t>(i * channels + c)];
    }
    return true;
}

/** Frames [start, start + count) of the block, interleaved. */
inline void writeFrames(std::ofstream& out, const velmor::audio::Signal32& block, int start, int count,
                        std::vector<float>& buffer)
{
    const int channels = block.getNumChannels();
    if (channels == 1)
    {
        // Written straight from the block: interleaving one channel is a copy.
        out.write(reinterpret_cast<const char*>(block.getReadPointer(0) + start),
                  static_cast<std::streamsize>(static_cast<size_t>(count) * sizeof(float)));
        return;
    }
    buffer.resize(static_cast<size_t>(count * channels));
    if (channels == 2)
    {
        interleaveStereo(block.getReadPointer(0) + start, block.getReadPointer(1) + start, buffer.data(), count);
    }
    else
        for (int c = 0; c < channels; ++c)
        {
            const float* row = block.getReadPointer(c) + start;
            for (int i = 0; i < count; ++i)
                buffer[static_cast<size_t>(i * channels + c)] = row[i];
        }
    out.write(reinterpret_cast<const char*>(buffer.data()),
              static_cast<std::streamsize>(buffer.size() * sizeof(float)));
}

inline void writeBlock(std::ofstream& out, const velmor::audio::Signal32& block, std::vector<float>& buffer)
{
    writeFrames(out, block, 0, block.getNumSamples(), buffer);
}

/** Streams the file through the processor in blocks of 1024 frames and drops the output; returns
    the frames the processor gave back, or -1 when the file cannot be opened. */
inline long long processAndDiscard(velmor::audio::BaseAudioProcessor& processor, const std::string& inPath,
                                   int channels)
{
    std::ifstream in(inPath, std::ios::binary);
    if (!in)
        return -1;
    std::vector<float> buffer;
    velmor::audio::Signal32 block;
    long long frames = 0;
    while (readBlock(in, channels, 1024, buffer, block))
        frames += processor.process(block, false).getNumSamples();
    return frames;
}

/** Streams the file through the processor in blocks. A processor that holds back its delay is
    aligned once the delay in zeros has followed the input; one that returns every sample at
    once has its reported delay cut from the front. The output has the input's length. */
inline void streamAligned(velmor::audio::BaseAudioProcessor& processor, const std::string& inPath,
                          const std::string& outPath, int channels, int blockSize = 4096)
{
    std::ifstream in(inPath, std::ios::binary);
    std::ofstream out(outPath, std::ios::binary);
    std::vector<float> buffer;
    std::vector<float> outBuffer;
    velmor::audio::Signal32 block;
    int64_t written = 0;
    int64_t read = 0;
    const int delay = processor.getProcessingInfo().processingDelay;
    int64_t toDrop = -1;
    auto emit = [&](const velmor::audio::Signal32& result)
    {
        if (toDrop < 0)
            // Known from the first output: held back (it is shorter than the input so far) or not.
            toDrop = written == 0 && result.getNumSamples() == block.getNumSamples() && read == block.getNumSamples()
                         ? delay
                         : 0;
        const auto skip = static_cast<int>(std::min<int64_t>(toDrop, result.getNumSamples()));
        toDrop -= skip;
        const auto keep = static_cast<int>(std::min<int64_t>(result.getNumSamples() - skip, read - written));
        if (keep > 0)
        {
            // Straight from the processor's output: a copy of the section would be written once more.
            writeFrames(out, result, skip, keep, outBuffer);
            written += keep;
        }
    };
    while (readBlock(in, channels, blockSize, buffer, block))
    {
        read += block.getNumSamples();
        emit(processor.process(block, false));
    }
    for (int left = delay; left > 0 && written < read; left -= blockSize)
    {
        block = velmor::audio::Signal32(channels, std::min(left, blockSize), 0.0f);
        emit(processor.process(block, false));
    }
}
} // namespace zelvane::bench
