#pragma once

#include "dsp/signal/NumberFormatConversion.h"
#include "files/codec/BaseAudioDecoder.h"

#include <cstdint>
#include <vector>

namespace velmor::files
{
/** The part shared by decoders of files that keep their samples as interleaved PCM or float
    frames in one place (WAV, Wave64, AIFF): positioning, reading frames and bounded stream
    access. A format's openStream sets the conversion, the data offset, the frame size, the
    channel count and the length. */
class PcmFileDecoder : public BaseAudioDecoder
{
public:
    PcmFileDecoder();
    ~PcmFileDecoder() override;

    void close() override;
    bool canSeek() const override { return true; }
    /** Below 0 goes to 0, at or past the end to the last frame; true when the position is p. */
    bool setPosition(int64_t p) override;
    int64_t getPosition() const override { return m_position; }
    /** Reads into the start of the block and silence behind the frames read (and into channels
        the file does not have); returns the frames read. */
    int read(audio::Signal32& block) override;

protected:
    /** Reads exactly count bytes at the stream's position. */
    bool readBytes(void* buffer, long long count);
    /** Moves within the stream's bytes only. */
    bool seek(long long position);
    long long bytesLeftFrom(long long position) const;

    audio::NumberFormatConversion m_conversion;
    long long m_dataOffset = 0;
    int m_blockAlign = 0;
    int m_channels = 0;
    int64_t m_position = 0;
    long long m_streamLength = 0;

private:
    std::vector<unsigned char> m_readBuffer;
};
} // namespace velmor::files
