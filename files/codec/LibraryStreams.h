#pragma once

#include "dsp/signal/Signal32.h"

#include <cstddef>

namespace velmor::files
{
class InputStream;

/** What the codec libraries' seek callbacks share: moves the stream to offset from the start
    (SEEK_SET), the position (SEEK_CUR) or the end (SEEK_END). Returns the new position, or -1
    for a stream that cannot seek, another origin or a target outside the stream. */
long long seekInputStream(InputStream& stream, long long offset, int whence);

/** Copies n interleaved frames of `channels` channels into the block from frame `at` on,
    stream channel c going to block channel order[c] (c without an order); channels the block
    lacks are left out. */
void deinterleaveInto(const float* frames, int channels, const int* order, audio::Signal32& block, int at, int n);

/** Sets every sample of the block from frame `from` on to 0. */
void silenceFrom(audio::Signal32& block, int from);
} // namespace velmor::files
