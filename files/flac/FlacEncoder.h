#pragma once

#include "dsp/signal/AudioFormat.h"
#include "files/codec/BaseAudioEncoder.h"

#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor::files
{
/** Writes FLAC streams through libFLAC with verification on: every frame is decoded again and
    compared. Settings: compression level (property 0, default 5) and number format (4109:
    8, 16 or 24 bits). The texts 4096 to 4104 become one Vorbis comment block.

    closeEncoder completes the stream and reports what libFLAC found while finishing (the last
    frame's write or verification); a file from createFile is kept only then. */
class FlacEncoder : public BaseAudioEncoder
{
public:
    static constexpr int compressionLevelProperty = 0;

    FlacEncoder();
    /** An encoder of a caller's stream completes it; an unclosed file from createFile is
        dropped (see BaseAudioEncoder). */
    ~FlacEncoder() override;

    /** False when libFLAC refuses the parameters (more than 8 channels, a bit depth outside 4 to
        24, a rate outside 1 to 655350 Hz) or the stream cannot be written or sought. */
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    /** The block's length, or 0 when libFLAC failed. */
    int write(const audio::Signal32& block) override;
    bool closeEncoder() override;
    void abandon() override;
    /** The base's warnings, then those about ACID data, pictures and anchors that FLAC does not
        keep. */
    void getWarnings(std::list<std::string>& warnings) override;

private:
    static FLAC__StreamEncoderWriteStatus writeCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                        size_t bytes, uint32_t samples, uint32_t frame, void* client);
    static FLAC__StreamEncoderSeekStatus seekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client);
    static FLAC__StreamEncoderTellStatus tellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client);

    /** Finishes libFLAC's stream; false when a write or the verification failed. */
    bool finishStream();
    void release();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    std::vector<FLAC__int32> m_interleaved;
    float m_scale = 32768.0f;
    FLAC__StreamMetadata* m_comments = nullptr;
    FLAC__StreamEncoder* m_encoder = nullptr;
    bool m_open = false;
    bool m_writeFailed = false;
};
} // namespace velmor::files
