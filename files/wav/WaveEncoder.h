#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/NumberFormatConversion.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/wav/RiffSpecifier.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace velmor
{
class Anchor;
}

namespace velmor::files
{
/** Writes RIFF/WAVE files; a file whose sizes do not fit 32 bits becomes RF64 in place when
    it is closed. The header is written when the encoder is created, the samples block by
    block, and the markers (cue, adtl, smpl), INFO texts, pictures (ID3), kept unknown chunks
    and acid data when it is closed. */
class WaveEncoder : public BaseAudioEncoder
{
public:
    WaveEncoder();
    /** An encoder of a caller's stream completes it; an unclosed file from createFile is
        dropped (see BaseAudioEncoder). */
    ~WaveEncoder() override;

    /** Writes the header up to the data size. False, with nothing written, for a number
        format (property 4109, default 16-bit) that WAV does not store, an empty format or a
        sample rate outside 1 Hz to 4 GHz. */
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    /** Frames the stream took; the block has the channel count given at creation. */
    int write(const audio::Signal32& block) override;
    /** Writes the metadata, completes the sizes, turns the file into RF64 when needed and
        resets. False when any byte did not reach the stream or the file could not be saved. */
    bool closeEncoder() override;
    void abandon() override;
    /** The base's warnings, then the one about anchors that did not fit 32-bit positions. */
    void getWarnings(std::list<std::string>& warnings) override;

private:
    void put(const void* data, size_t size);
    void putU16(uint16_t value);
    void putU32(uint32_t value);
    void putU64(uint64_t value);
    void putId(const riff::RiffSpecifier& id);
    /** Writes the id and a zero size and opens the chunk. */
    void enterChunk(const riff::RiffSpecifier& id);
    /** Pads the chunk to an even length and writes its size, which does not count the pad. */
    void exitChunk();

    bool completeFile();
    void writeMarkers();
    void writeCuePoints(const std::vector<std::shared_ptr<Anchor>>& saved);
    void writeInfo();
    void writePictures();
    void writeUnknownChunks();
    void writeAcid();
    void resetEncoder();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    bool m_open = false;
    bool m_failed = false;
    long long m_junkBodyPosition = 0;
    long long m_factBodyPosition = 0; // 0: no fact chunk
    uint64_t m_dataBytes = 0;
    uint16_t m_formatTag = 0;
    bool m_isFloat = false;
    uint16_t m_channels = 0;
    uint32_t m_sampleRate = 0;
    uint16_t m_blockAlign = 0;
    uint16_t m_bitsPerSample = 0;
    int m_bytesPerSample = 0;
    std::vector<unsigned char> m_buffer;
    audio::NumberFormatConversion m_conversion;
    std::list<long long> m_chunkStack;
    bool m_anchorsDropped = false;
};
} // namespace velmor::files
