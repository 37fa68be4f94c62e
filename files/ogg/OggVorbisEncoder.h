#pragma once

#include "dsp/signal/AudioFormat.h"
#include "files/codec/BaseAudioEncoder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <memory>

namespace velmor::files
{
/** Writes Ogg Vorbis through libvorbisenc and libogg, serial number 0, with the text metadata
    as Vorbis comments. Settings: bit rate in kbit/s (0, default 128), fixed rate (1, default
    true) and the quality in percent of the variable rate (2, default 50). Channels are
    written in the stream's order (see VorbisChannelOrder).

    closeEncoder ends the stream and writes its last pages; it reports false when a page
    did not reach the stream. */
class OggVorbisEncoder : public BaseAudioEncoder
{
public:
    enum PropertyIds
    {
        bitRateProperty = 0,
        fixedBitRateProperty = 1,
        vbrQualityProperty = 2
    };

    OggVorbisEncoder();
    /** A caller's stream is completed, an unclosed file from createFile is dropped. */
    ~OggVorbisEncoder() override;

    /** False, with getError() telling why, when libvorbis refuses the bit rate, quality,
        channel count or rate; nothing is written then. */
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    /** The block's length, or 0 when a page could not be written. */
    int write(const audio::Signal32& block) override;
    bool closeEncoder() override;
    void abandon() override;
    /** The base's warnings, then those about ACID data, pictures and anchors. */
    void getWarnings(std::list<std::string>& warnings) override;

private:
    /** Hands every finished packet to the Ogg stream and writes every full page. */
    bool drain();
    bool writePage(const ogg_page& page);
    bool finishStream();
    void release();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    vorbis_info m_info{};
    vorbis_comment m_comment{};
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    ogg_stream_state m_ogg{};
    bool m_libraryReady = false;
    bool m_open = false;
    bool m_failed = false;
};
} // namespace velmor::files
