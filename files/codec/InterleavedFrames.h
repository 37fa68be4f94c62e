#pragma once

#include "dsp/signal/NumberFormatConversion.h"
#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <vector>

namespace velmor::files
{
class InputStream;

/** Where a file keeps its samples: interleaved frames of blockAlign bytes from dataOffset on. */
struct InterleavedFrames
{
    long long dataOffset = 0;
    int blockAlign = 0;
    int channels = 0;
    int64_t length = 0;

    /** Reads the frames from position on into the start of the block and silence behind them
        (and into channels the file does not have); returns the frames read. buffer is the
        caller's scratch space, grown as needed. Without a stream the block is silence. */
    int read(InputStream* stream, const audio::NumberFormatConversion& conversion, int64_t position,
             std::vector<unsigned char>& buffer, audio::Signal32& block) const;
};
} // namespace velmor::files
