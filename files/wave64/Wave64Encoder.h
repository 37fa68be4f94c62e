#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/NumberFormatConversion.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/wave64/Wave64Guids.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace velmor::files
{
/** Writes Wave64 files: the header when created, the samples block by block, and the markers
    (labels and region markers) and INFO texts when closed. ACID data and pictures are not
    stored; getWarnings says so. */
class Wave64Encoder : public BaseAudioEncoder
{
public:
    Wave64Encoder();
    /** An encoder of a caller's stream completes it; an unclosed file from createFile is
        dropped (see BaseAudioEncoder). */
    ~Wave64Encoder() override;

    /** False, with nothing written, for a number format (property 4109, default 16-bit) that
        the format does not store, an empty format or a sample rate outside 1 Hz to 4 GHz. */
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    int write(const audio::Signal32& block) override;
    bool closeEncoder() override;
    void abandon() override;
    void getWarnings(std::list<std::string>& warnings) override;

    /** Pads the open chunk to a multiple of 8 bytes and writes its size, which counts the
        header, the body and the padding. */
    void exitChunk();

private:
    void put(const void* data, size_t size);
    void putU32(uint32_t value);
    void putU64(uint64_t value);
    void enterChunk(const riff::wave64_guids::Guid& id);
    /** The data chunk's size leaves the padding out: readers take the size for the samples. */
    void exitChunk(bool countPadding);
    bool completeFile();
    void writeMarkers();
    void writeInfo();
    void resetEncoder();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    bool m_failed = false;
    bool m_isFloat = false;
    int m_channels = 0;
    int m_blockAlign = 0;
    int m_bytesPerSample = 0;
    std::vector<unsigned char> m_buffer;
    audio::NumberFormatConversion m_conversion;
    std::list<long long> m_chunkStack;
};
} // namespace velmor::files
