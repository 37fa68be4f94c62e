#pragma once

#include "dsp/signal/NumberFormat.h"
#include "dsp/signal/NumberFormatConversion.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/wave64/Wave64Guids.h"

#include <cstdint>
#include <vector>

namespace velmor::files
{
/** Reads Wave64 files: the WAV sample formats in GUID-named chunks with 64-bit sizes, the INFO
    texts and the markers (as labels and region markers).

    The file is outside input: sizes, counts and offsets are bounded by the bytes that are
    there, and a chunk size too small to hold its own header ends a scan. */
class Wave64Decoder : public BaseAudioDecoder
{
public:
    /** Texts and marker names longer than this are passed over. */
    static constexpr long long maximumTextSize = 1 << 20;
    static constexpr unsigned minimumSampleRate = 50;

    Wave64Decoder();
    ~Wave64Decoder() override;

    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

    bool canSeek() const override { return true; }
    /** Below 0 goes to 0, at or past the end to the last frame; true when the position is p. */
    bool setPosition(int64_t p) override;
    int64_t getPosition() const override { return m_position; }
    /** Reads into the start of the block, silence after the end of the file. */
    int read(audio::Signal32& block) override;

    /** Scans forward from the stream's position for a chunk with the id; returns its body size
        with the stream at the body, or 0 when there is none. */
    uint64_t findNextChunk(const riff::wave64_guids::Guid& id);

private:
    bool parseFormat();
    void readInfo();
    void readMarkers();
    bool readBytes(void* buffer, long long count);
    bool seek(long long position);
    long long bytesLeftFrom(long long position) const;

    audio::NumberFormatConversion m_conversion;
    audio::NumberFormat m_numberFormat = audio::NumberFormat::float32;
    int m_blockAlign = 0;
    int m_bytesPerSample = 0;
    int m_channels = 0;
    long long m_dataOffset = 0;
    int64_t m_position = 0;
    long long m_streamLength = 0;
    std::vector<unsigned char> m_readBuffer;
};
} // namespace velmor::files
