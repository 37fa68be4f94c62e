#pragma once

#include "files/codec/BaseAudioDecoder.h"

#include <cstdint>
#include <sys/types.h>
#include <vector>

struct mpg123_handle_struct;

namespace velmor::files
{
/** Reads MPEG audio layers 1 to 3 through libmpg123 as float frames, gapless: the encoder
    delay and padding that a LAME or Xing header states are cut, so the length (counted by
    scanning the whole stream on opening) is the length of the audio that was encoded.
    Seeking is sample-exact. Files named *.mp3 also get their ID3 tag (v2 at the start, else
    v1 at the end) as metadata. Used by one thread at a time. */
class Mpg123Decoder : public BaseAudioDecoder
{
public:
    Mpg123Decoder();
    ~Mpg123Decoder() override;

    /** False when libmpg123 finds no decodable frame, the stream is empty or cannot seek. */
    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

    bool canSeek() const override { return true; }
    bool setPosition(int64_t frame) override;
    int64_t getPosition() const override { return m_position; }
    /** Fills the whole block; returns the frames decoded at its start, the rest is silence.
        A decoding error or a change of rate or channel count ends the stream there. */
    int read(audio::Signal32& block) override;

private:
    static ssize_t readCallback(void* handle, void* buffer, size_t bytes);
    static off_t seekCallback(void* handle, off_t offset, int whence);

    void readTag();
    /** Decodes the next piece into the pending buffer; false at the end or on an error. */
    bool decodeMore();

    mpg123_handle_struct* m_handle = nullptr;
    std::vector<float> m_pending; // interleaved frames decoded and not yet delivered
    size_t m_pendingStart = 0;
    size_t m_pendingEnd = 0;
    int64_t m_position = 0;
    int64_t m_skip = 0; // samples before the audio that mpg123 did not trim (a cut file)
    long m_rate = 0;
    int m_channels = 0;
    bool m_ended = false;
};
} // namespace velmor::files
