#pragma once

#include "dsp/signal/Signal32.h"
#include "dsp/signal/SignalQueue.h"
#include "files/codec/BaseAudioDecoder.h"

#include <FLAC/stream_decoder.h>

#include <cstdint>

namespace velmor::files
{
/** Reads FLAC streams through libFLAC: every decoded frame becomes float samples in a queue,
    handed out in the caller's block length. STREAMINFO gives format and length, Vorbis
    comments the text metadata. A stream that does not state its length (as a pipe writer
    leaves it) is decoded once on opening to count its frames. Used by one thread at a time. */
class FlacDecoder : public BaseAudioDecoder
{
public:
    FlacDecoder();
    ~FlacDecoder() override;

    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

    bool canSeek() const override { return true; }
    /** False when libFLAC cannot reach the frame; reads then deliver silence. */
    bool setPosition(int64_t frame) override;
    int64_t getPosition() const override { return m_position; }
    /** Fills the whole block; returns the frames decoded at its start. Frames the file promised
        and did not deliver count as silence. */
    int read(audio::Signal32& block) override;

private:
    static FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                      void* client);
    static FLAC__StreamDecoderSeekStatus seekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client);
    static FLAC__StreamDecoderTellStatus tellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client);
    static FLAC__StreamDecoderLengthStatus lengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                          void* client);
    static FLAC__bool eofCallback(const FLAC__StreamDecoder*, void* client);
    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[], void* client);
    static void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client);
    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client);

    void readVorbisComments(const FLAC__StreamMetadata& metadata);
    /** Decodes the whole stream to count its frames, then starts again at the first one. */
    bool countFrames();
    /** Counts the stream when frames follow the last sample the header states, and warns. */
    bool checkStatedLength();

    float m_scale = 1.0f;
    audio::Signal32 m_blockBuffer;
    audio::SignalQueue<audio::Signal32> m_queue;
    int64_t m_position = 0;
    FLAC__StreamDecoder* m_decoder = nullptr;
    bool m_haveStreamInfo = false;
    bool m_counting = false;
    int64_t m_countedFrames = 0;
};
} // namespace velmor::files
