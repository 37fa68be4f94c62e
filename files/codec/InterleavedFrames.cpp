/*
 * Reads a run of interleaved frames as raw bytes into the scratch buffer, then converts it channel
 * by channel into the block. No position is kept between calls, so the caller advances its own by
 * the count returned.
 */
#include "files/codec/InterleavedFrames.h"

#include "core/streams/InputStream.h"

#include <algorithm>

namespace velmor::files
{
int InterleavedFrames::read(InputStream* stream, const audio::NumberFormatConversion& conversion, int64_t position,
                            std::vector<unsigned char>& buffer, audio::Signal32& block) const
{
    const int wanted = block.getNumSamples();
    const int blockChannels = block.getNumChannels();
    if (wanted <= 0 || blockChannels <= 0)
        return 0;

    int framesRead = 0;
    // With length 1000, position 900 and a block of 256, 100 frames are read. A position behind
    // the end gives 0, which leaves the whole block silent.
    const int frames = static_cast<int>(std::min<int64_t>(wanted, std::max<int64_t>(0, length - position)));
    if (stream != nullptr && frames > 0 && blockAlign > 0)
    {
        const long long start = dataOffset + static_cast<long long>(blockAlign) * position;
        const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(blockAlign);
        if (buffer.size() < bytes)
            buffer.resize(bytes);
        // Sequential reads find the stream already in place and skip the seek.
        if (stream->getPosition() == start || stream->setPosition(start))
        {
            size_t got = 0;
            // The stream may deliver less than asked, so reading goes on until it returns nothing.
            // The limit per call keeps the count within int.
            while (got < bytes)
            {
                const int n =
                    stream->read(buffer.data() + got, static_cast<int>(std::min<size_t>(bytes - got, 1u << 30)));
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            // An incomplete last frame is dropped: 10 bytes of 4-byte frames count as 2.
            framesRead = static_cast<int>(got / static_cast<size_t>(blockAlign));
        }
    }

    const int bytesPerSample = conversion.getBytesPerSample();
    const int converted = std::min(blockChannels, channels);
    for (int c = 0; c < blockChannels; ++c)
    {
        float* out = block.getWritePointer(c);
        if (c < converted && framesRead > 0)
            conversion.read(buffer.data() + static_cast<size_t>(c) * bytesPerSample, out, framesRead, channels);
        const int silentFrom = c < converted ? framesRead : 0;
        std::fill(out + silentFrom, out + wanted, 0.0f);
    }
    return framesRead;
}
} // namespace velmor::files
