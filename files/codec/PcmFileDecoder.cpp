/*
 * Serves frames from a file whose samples lie in one contiguous run. Once a format has set the
 * layout fields, read turns the frame position into a byte offset, loads the bytes into a reused
 * buffer, converts them and advances the position. seek and readBytes work on the stream's own
 * byte position instead, and need an open stream. After close, read gives silence and returns 0.
 */
#include "files/codec/PcmFileDecoder.h"

#include "core/streams/InputStream.h"

#include <algorithm>

namespace velmor::files
{
PcmFileDecoder::PcmFileDecoder()
{
    m_conversion.setFormat(audio::NumberFormat::float32, false);
}

PcmFileDecoder::~PcmFileDecoder() = default;

long long PcmFileDecoder::bytesLeftFrom(long long position) const
{
    return std::max(0LL, m_streamLength - position);
}

bool PcmFileDecoder::seek(long long position)
{
    // The range is tested before the stream is touched; the end itself is allowed, leaving 0 bytes
    // to read.
    return position >= 0 && position <= m_streamLength && m_stream->setPosition(position);
}

bool PcmFileDecoder::readBytes(void* buffer, long long count)
{
    auto* out = static_cast<unsigned char*>(buffer);
    // Short reads are continued until count is reached. On failure the buffer may be partly filled
    // and the stream has moved on; a count of 0 succeeds without reading.
    while (count > 0)
    {
        const int got = m_stream->read(out, static_cast<int>(std::min<long long>(count, 1 << 30)));
        if (got <= 0)
            return false;
        out += got;
        count -= got;
    }
    return true;
}

bool PcmFileDecoder::setPosition(int64_t p)
{
    // In a file of 1000 frames, 1000 becomes 999 and the result is false. The outer limit matters
    // for an empty file, where the inner one yields -1 and the position must still be 0.
    m_position = std::max<int64_t>(0, std::min<int64_t>(p, m_length - 1));
    return m_position == p;
}

int PcmFileDecoder::read(audio::Signal32& block)
{
    const int wanted = block.getNumSamples();
    const int blockChannels = block.getNumChannels();
    if (wanted <= 0 || blockChannels <= 0)
        return 0;

    int framesRead = 0;
    // After reading to the end the position equals the length, so this gives 0 and the block is
    // filled with silence.
    const int frames = static_cast<int>(std::min<int64_t>(wanted, std::max<int64_t>(0, m_length - m_position)));
    if (m_stream && frames > 0 && m_blockAlign > 0)
    {
        const long long start = m_dataOffset + static_cast<long long>(m_blockAlign) * m_position;
        const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(m_blockAlign);
        if (m_readBuffer.size() < bytes)
            m_readBuffer.resize(bytes);
        // Compares with the real stream position, since seek and readBytes move it without
        // changing m_position.
        if (m_stream->getPosition() == start || m_stream->setPosition(start))
        {
            size_t got = 0;
            while (got < bytes)
            {
                const int n = m_stream->read(m_readBuffer.data() + got,
                                             static_cast<int>(std::min<size_t>(bytes - got, 1u << 30)));
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            framesRead = static_cast<int>(got / static_cast<size_t>(m_blockAlign));
        }
    }

    const int bytesPerSample = m_conversion.getBytesPerSample();
    // Equal channel counts are converted in a single call; otherwise the loop below picks the
    // shared channels one by one, and must not convert again what that call has done.
    const bool sameChannels = blockChannels == m_channels;
    if (sameChannels && framesRead > 0)
        m_conversion.readInterleaved(m_readBuffer.data(), block, framesRead);
    const int converted = std::min(blockChannels, m_channels);
    for (int c = 0; c < blockChannels; ++c)
    {
        float* out = block.getWritePointer(c);
        if (!sameChannels && c < converted && framesRead > 0)
            m_conversion.read(m_readBuffer.data() + static_cast<size_t>(c) * bytesPerSample, out, framesRead,
                              m_channels);
        // For a stereo file and a block of 4 channels, channels 2 and 3 are silent from the first
        // sample.
        const int silentFrom = c < converted ? framesRead : 0;
        std::fill(out + silentFrom, out + wanted, 0.0f);
    }
    // Counts whole frames only. If a short read stopped inside a frame, the next call finds the
    // stream out of place and seeks back to that frame's start.
    m_position += framesRead;
    return framesRead;
}

void PcmFileDecoder::close()
{
    if (m_stream)
        m_stream->close();
    m_stream.reset();
}
} // namespace velmor::files
