#pragma once

#include "dsp/signal/NumberFormatConversion.h"
#include "files/aiff/ChunkSpecifier.h"
#include "files/codec/PcmFileDecoder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmor
{
class Anchor;
}

namespace velmor::files
{
/** Reads AIFF and AIFF-C files: signed PCM of 1 to 32 bits (big- or little-endian), 32- and
    64-bit float, the text chunks, and markers and regions as anchors.

    The file is outside input: sizes and counts are bounded by the bytes that are there, and a
    header whose sample size does not fit its compression type, or whose rate is below 50 Hz,
    is refused. */
class AiffDecoder : public PcmFileDecoder
{
public:
    static constexpr unsigned minimumSampleRate = 50;
    static constexpr long long maximumTextSize = 1 << 20;

    AiffDecoder();
    ~AiffDecoder() override;

    bool openStream(std::shared_ptr<InputStream> stream) override;

    /** Scans forward for the chunk; its size with the stream at its data, 0 when there is none. */
    uint32_t findNextChunk(const aiff::ChunkSpecifier& id);
    /** Finds the chunk from the first one on and reads its text (up to the first zero byte). */
    bool readGlobalMetaData(const aiff::ChunkSpecifier& id, std::string& text);
    /** A size and that many bytes at the stream position, as text up to the first zero byte. */
    std::string readLocalMetaData();

private:
    bool parseCommon();
    void readMarkers();
    void readApplicationChunk();

    std::map<uint16_t, std::shared_ptr<Anchor>> m_markers;
};
} // namespace velmor::files
