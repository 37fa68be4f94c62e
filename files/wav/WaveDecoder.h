#pragma once

#include "dsp/signal/NumberFormat.h"
#include "dsp/signal/NumberFormatConversion.h"
#include "files/codec/PcmFileDecoder.h"
#include "files/wav/RiffSpecifier.h"

#include <cstdint>
#include <map>
#include <vector>

namespace velmor::files
{
/** Reads RIFF/WAVE and RF64 files: PCM of 8 to 32 bits and 32- or 64-bit float, plain or
    extensible; the INFO, ID3, acid and smpl metadata; cue points with their labels and region
    texts, and sampler loops, as anchors. Chunks it does not interpret are kept in property
    4139 so that the encoder can write them back.

    The file is outside input: every size, count and offset is checked against the bytes that
    are there, and a header that does not describe its samples consistently is refused. */
class WaveDecoder : public PcmFileDecoder
{
public:
    /** Texts (INFO entries, labels) longer than this are passed over. */
    static constexpr long long maximumTextSize = 1 << 20;
    /** Unknown chunks longer than this are dropped. */
    static constexpr long long maximumUnknownChunkSize = 65535;
    /** Files with a lower sample rate are refused. */
    static constexpr unsigned minimumSampleRate = 50;

    WaveDecoder();
    ~WaveDecoder() override;

    bool openStream(std::shared_ptr<InputStream> stream) override;

    /** Scans forward from the stream's position for a chunk with the id; returns its body size
        with the stream at the body, or 0 when there is none (or it is empty). */
    uint64_t findChunk(const riff::RiffSpecifier& id);

private:
    /** As findChunk, telling a found empty chunk from none. */
    bool scanForChunk(const riff::RiffSpecifier& id, uint64_t& size);
    bool parseFormat();
    bool locateData();
    void readMetadata();
    void readInfoList(long long body, uint64_t size);
    void readAcid();
    void readMarkers();
    void readSamplerLoops();

    audio::NumberFormat m_numberFormat = audio::NumberFormat::float32;
    std::vector<unsigned char> m_fmt;
    int m_bytesPerSample = 0;
    std::map<riff::RiffSpecifier, uint64_t> m_sizeTable;
};
} // namespace velmor::files
