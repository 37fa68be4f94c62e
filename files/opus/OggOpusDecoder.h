#pragma once

#include "files/codec/BaseAudioDecoder.h"
#include "files/ogg/OggChainReader.h"

#include <cstdint>
#include <memory>
#include <vector>

struct OggOpusFile;

namespace velmor::files
{
/** Reads Ogg Opus through opusfile, always at 48 kHz (the rate Opus decodes at), with
    sample-exact seeking; channels come in the program's order (see VorbisChannelOrder). A
    chained file is read whole: mono and stereo links are converted to the first link's channel
    count (with a warning), other changes of the channel count are refused with a reason. Links
    that opusfile cannot tell apart (a serial number shared or coming back) are read one by one.
    Holes in the data are skipped, other decoding errors end the stream.
    The first link's comments are read as metadata. Used by one thread at a time. */
class OggOpusDecoder : public BaseAudioDecoder
{
public:
    OggOpusDecoder();
    ~OggOpusDecoder() override;

    /** A decoder for one link of a chain read link by link: it takes the stream for one link
        and does not look for others. */
    static std::unique_ptr<OggOpusDecoder> forOneLink();

    /** False when opusfile does not accept the stream or it cannot seek. */
    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

    bool canSeek() const override { return true; }
    /** The position is taken even when opusfile cannot reach it (false then). */
    bool setPosition(int64_t position) override;
    int64_t getPosition() const override { return m_position; }
    /** Fills the whole block; returns the frames decoded at its start, the rest is silence. */
    int read(audio::Signal32& block) override;

private:
    static int readCallback(void* stream, unsigned char* buffer, int bytes);
    static int seekCallback(void* stream, int64_t offset, int whence);
    static int64_t tellCallback(void* stream);

    /** Decodes the next piece into the pending buffer; false at the end or on an error. */
    bool decodeMore();
    /** Reads the stream link by link when its pages hold more links than opusfile counts;
        `unreadable` when the stream is left to opusfile. */
    OggChainReader::Opening openLinkByLink();

    OggOpusFile* m_file = nullptr;
    std::vector<float> m_raw;     // one read of opusfile, in its link's channel count
    std::vector<float> m_pending; // interleaved frames decoded and not yet delivered
    size_t m_pendingStart = 0;
    size_t m_pendingEnd = 0;
    int64_t m_position = 0;
    int m_channels = 0;
    bool m_oneLink = false;
    std::unique_ptr<OggChainReader> m_chain; // set when the links are read one by one
};
} // namespace velmor::files
