#pragma once

#include "files/codec/BaseAudioDecoder.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace velmor::files
{
/** Reads AAC in MPEG-4 (m4a, mp4) or ADTS, and the other plain single-file audio formats
    listed in the source, through libavformat and libavcodec from our own stream, as float
    frames. Only the listed demuxers and decoders are used, and the demuxer may open no other
    file or URL (no playlists, no concatenation, no external references).

    The length is exact: for MPEG-4 from the edit list (encoder delay and padding cut), for
    other containers by decoding the stream once on opening, past frames that do not decode;
    a count that broke off on an error or falls far short of the header's length is warned
    about as an early end. Seeking decodes from a point
    before the target and drops what lies before it. Used by one thread at a time. */
class FfmpegDecoder : public BaseAudioDecoder
{
public:
    FfmpegDecoder();
    ~FfmpegDecoder() override;

    /** False when no allowed demuxer recognises the stream, it has no audio stream an allowed
        decoder takes, or it cannot seek. */
    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

    bool canSeek() const override { return true; }
    bool setPosition(int64_t frame) override;
    int64_t getPosition() const override { return m_position; }
    /** Fills the whole block; returns the frames decoded at its start, the rest is silence. */
    int read(audio::Signal32& block) override;

    /** The demuxers and decoders used, as comma-separated names. */
    static const char* const allowedDemuxers;
    static const char* const allowedDecoders;

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    /** openStream's work, while the libraries' error lines are collected. */
    bool openCollecting(std::shared_ptr<InputStream> stream);
    /** Decodes the next frame into the pending buffer (planar), with the position of its
        first sample; false at the end or on an error. */
    bool decodeMore();
    /** Restarts decoding at the start of the stream. */
    bool rewind();
    void release();

    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format_ = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_resampler = nullptr;
    int m_streamIndex = -1;
    int m_channels = 0;
    std::vector<std::vector<float>> m_pending; // per channel
    int64_t m_pendingFrame = 0;                // stream position of m_pending[c][0]
    size_t m_pendingStart = 0;
    size_t m_pendingEnd = 0;
    int64_t m_nextFrame = 0; // stream position of the next decoded sample, when frames carry no time
    int64_t m_position = 0;
    bool m_draining = false;
    bool m_ended = false;
    int m_errorsInRow = 0;
    bool m_endedOnError = false; // decoding stopped on an error rather than at the stream's end
    int m_sampleFormat = -1;     // the decoder's output format and rate when opened
    int m_rate = 0;
    bool m_formatChanged = false; // a frame came in another rate, channel count or sample format
    // Streams counted on opening take their frames one after the other and place the frame a
    // seek lands on by where its packet lay when counted; MPEG-4 places every frame by its time.
    bool m_indexed = false;
    bool m_counting = false;
    bool m_seeking = false;
    int m_seekSkips = 0;
    std::unordered_map<int64_t, int64_t> m_frameAtPacket;   // packet's file position -> position
    std::vector<std::pair<int64_t, int64_t>> m_timeAtFrame; // position -> frame time, ascending
};
} // namespace velmor::files
