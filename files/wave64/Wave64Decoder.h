#pragma once

#include "dsp/signal/NumberFormat.h"
#include "dsp/signal/NumberFormatConversion.h"
#include "files/codec/PcmFileDecoder.h"
#include "files/wave64/Wave64Guids.h"

#include <cstdint>
#include <vector>

namespace velmor::files
{
/** Reads Wave64 files: the WAV sample formats in GUID-named chunks with 64-bit sizes, the INFO
    texts and the markers (as labels and region markers).

    The file is outside input: sizes, counts and offsets are bounded by the bytes that are
    there, and a chunk size too small to hold its own header ends a scan. */
class Wave64Decoder : public PcmFileDecoder
{
public:
    /** Texts and marker names longer than this are passed over. */
    static constexpr long long maximumTextSize = 1 << 20;
    static constexpr unsigned minimumSampleRate = 50;

    Wave64Decoder();
    ~Wave64Decoder() override;

    bool openStream(std::shared_ptr<InputStream> stream) override;

    /** Scans forward from the stream's position for a chunk with the id; returns its body size
        with the stream at the body, or 0 when there is none. */
    uint64_t findNextChunk(const riff::wave64_guids::Guid& id);

private:
    bool parseFormat();
    void readInfo();
    void readMarkers();

    audio::NumberFormat m_numberFormat = audio::NumberFormat::float32;
    int m_bytesPerSample = 0;
};
} // namespace velmor::files
