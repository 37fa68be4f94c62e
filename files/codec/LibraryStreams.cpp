/*
 * Connects codec libraries to the program's streams and signal blocks: one function answers seek
 * requests, the other two fill a block with decoded frames and silence the remainder.
 */
#include "files/codec/LibraryStreams.h"

#include "core/streams/InputStream.h"

#include <algorithm>
#include <cstdio>

namespace velmor::files
{
long long seekInputStream(InputStream& stream, long long offset, int whence)
{
    if (!stream.canSeek())
        return -1;
    long long target = offset;
    if (whence == SEEK_CUR)
        target += stream.getPosition();
    else if (whence == SEEK_END)
        target += stream.getLength();
    else if (whence != SEEK_SET)
        return -1;
    // The end itself is a valid target, so SEEK_END with offset 0 succeeds and returns the length.
    if (target < 0 || target > stream.getLength() || !stream.setPosition(target))
        return -1;
    return target;
}

// The caller ensures that at + n fits the block and that order has an entry for each stream
// channel. With the order {0, 2, 1}, stream channel 1 lands in block channel 2.
void deinterleaveInto(const float* frames, int channels, const int* order, audio::Signal32& block, int at, int n)
{
    const auto stride = static_cast<size_t>(channels);
    for (int c = 0; c < channels; ++c)
    {
        const int target = order != nullptr ? order[c] : c;
        if (target >= block.getNumChannels())
            continue;
        const float* in = frames + c;
        float* out = block.getWritePointer(target) + at;
        for (int i = 0; i < n; ++i)
            out[i] = in[static_cast<size_t>(i) * stride];
    }
}

void silenceFrom(audio::Signal32& block, int from)
{
    // Without this return, a start behind the end would give std::fill a reversed range.
    if (from >= block.getNumSamples())
        return;
    for (int c = 0; c < block.getNumChannels(); ++c)
        std::fill(block.getWritePointer(c) + from, block.getWritePointer(c) + block.getNumSamples(), 0.0f);
}
} // namespace velmor::files
