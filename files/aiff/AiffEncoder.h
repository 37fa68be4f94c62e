#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/NumberFormatConversion.h"
#include "files/aiff/ChunkSpecifier.h"
#include "files/codec/BaseAudioEncoder.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace velmor::files
{
/** Writes AIFF files (AIFF-C for float samples): the header when created, the samples block by
    block, and markers, text chunks and our application chunk when closed. */
class AiffEncoder : public BaseAudioEncoder
{
public:
    AiffEncoder();
    /** An encoder of a caller's stream completes it; an unclosed file from createFile is
        dropped (see BaseAudioEncoder). */
    ~AiffEncoder() override;

    /** False for a number format (property 4109, default 16-bit) outside 0 to 6, an empty
        format or a rate of 2^30 Hz or more. */
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    int write(const audio::Signal32& block) override;
    bool closeEncoder() override;
    void abandon() override;
    void getWarnings(std::list<std::string>& warnings) override;

    /** The 80-bit extended encoding of a rate below 2^30 Hz, its fraction dropped. */
    static void encodeSampleRate(double rate, unsigned char bytes[10]);

private:
    void put(const void* data, size_t size);
    void putU16(uint16_t value);
    void putU32(uint32_t value);
    void enterChunk(const aiff::ChunkSpecifier& id);
    void exitChunk();
    void putTextChunk(const aiff::ChunkSpecifier& id, const std::string& text);
    bool completeFile();
    void resetEncoder();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    std::vector<unsigned char> m_buffer;
    audio::NumberFormatConversion m_conversion;
    bool m_isFloat = false;
    bool m_failed = false;
    int m_channels = 0;
    int m_blockSize = 0;
    long long m_frameCountPosition = 0;
    uint32_t m_framesWritten = 0;
    std::list<long long> m_chunkStack;
};
} // namespace velmor::files
