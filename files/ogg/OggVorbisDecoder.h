#pragma once

#include "files/codec/BaseAudioDecoder.h"
#include "files/ogg/OggChainReader.h"

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <memory>

namespace velmor::files
{
/** Reads Ogg Vorbis through vorbisfile as float frames, with sample-exact seeking and the
    Vorbis comments TITLE, ARTIST, ALBUM, GENRE, DATE, COPYRIGHT, DESCRIPTION, ISRC and TRACK
    (any case) as metadata. Channels come in the program's order (see VorbisChannelOrder).

    A chained file is read as one stream: mono and stereo links are converted to the first
    link's channel count (with a warning); a change of rate or of surround channels is refused
    with a reason. Links that vorbisfile cannot tell apart (a serial number shared or coming
    back) are read one by one. Holes in the data are skipped; a damaged link ends the stream.
    Used by one thread at a time. */
class OggVorbisDecoder : public BaseAudioDecoder
{
public:
    OggVorbisDecoder();
    ~OggVorbisDecoder() override;

    /** A decoder for one link of a chain read link by link: it takes the stream for one link
        and does not look for others. */
    static std::unique_ptr<OggVorbisDecoder> forOneLink();

    /** False when the stream is not Ogg Vorbis, its headers are rejected or it cannot seek. */
    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

    bool canSeek() const override { return true; }
    /** The position is taken even when vorbisfile cannot reach it (false then). */
    bool setPosition(int64_t position) override;
    int64_t getPosition() const override { return m_position; }
    /** Fills the whole block; returns the frames decoded at its start, the rest is silence. */
    int read(audio::Signal32& block) override;

private:
    static size_t readCallback(void* buffer, size_t size, size_t count, void* source);
    static int seekCallback(void* source, ogg_int64_t offset, int origin);
    static int closeCallback(void* source);
    static long tellCallback(void* source);

    void readComments();
    /** Reads the stream link by link when its pages hold more links than vorbisfile counts;
        `unreadable` when the stream is left to vorbisfile. */
    OggChainReader::Opening openLinkByLink();

    OggVorbis_File m_file{};
    int64_t m_position = 0;
    long m_rate = 0;
    int m_channels = 0;
    bool m_open = false;
    bool m_cutOff = false; // read as an unseekable stream: vorbisfile cannot find its end
    bool m_oneLink = false;
    std::unique_ptr<OggChainReader> m_chain; // set when the links are read one by one
    /** Opens the stream again from its start without seeking; false when that fails. */
    bool restartUnseekable();
};
} // namespace velmor::files
