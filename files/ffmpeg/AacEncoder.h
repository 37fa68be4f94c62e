#pragma once

#include "dsp/signal/AudioFormat.h"
#include "files/codec/BaseAudioEncoder.h"

#include <cstdint>
#include <memory>
#include <vector>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace velmor::files
{
/** Writes AAC (libavcodec's own encoder, low complexity) in an MPEG-4 audio file (the m4a
    flavour of libavformat's MPEG-4 muxer) at 64 kbit/s per channel. The edit list the muxer
    writes states the encoder delay and the length, so that readers find the exact length.
    Writes no metadata and reports what it left out in getWarnings.

    The stream must be seekable: the muxer completes the file by writing its index at the end
    and the data size at the start. closeEncoder encodes what remains and completes the file;
    it reports false when any step failed. */
class AacEncoder : public BaseAudioEncoder
{
public:
    static constexpr int64_t bitRatePerChannel = 64000;

    AacEncoder();
    /** A caller's stream is completed, an unclosed file from createFile is dropped. */
    ~AacEncoder() override;

    /** False, with getError() telling why, for rates and channel counts the AAC encoder does
        not take; nothing is written then. */
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    /** The block's length, or 0 when encoding or writing failed. */
    int write(const audio::Signal32& block) override;
    bool closeEncoder() override;
    void abandon() override;
    /** The base's warnings, then: metadata not stored, images not stored, anchors not stored. */
    void getWarnings(std::list<std::string>& warnings) override;

private:
    static int writePacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    /** Encodes whole frames from the queue (and the rest when flushing) and writes the packets. */
    bool encodeQueued(bool flush);
    bool writePackets();
    bool finishStream();
    void release();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_muxer = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVAudioFifo* m_queue = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_nextPts = 0;
    bool m_open = false;
    bool m_failed = false;
};
} // namespace velmor::files
