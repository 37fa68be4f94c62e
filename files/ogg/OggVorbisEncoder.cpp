/*
 * Turns blocks of float samples into an Ogg Vorbis stream by passing them through libvorbis
 * analysis, bit rate management and Ogg paging, in that order. Opening sets up the library state
 * and writes the header packets; each later write submits samples and sends on the pages that
 * became full. Closing marks the end of the stream and forces out the rest. A failed page write
 * sets a flag that stops writing until another stream is opened.
 */
#include "files/ogg/OggVorbisEncoder.h"

#include "core/localization/Translator.h"
#include "core/streams/OutputStream.h"
#include "files/ogg/VorbisChannelOrder.h"
#include "files/ogg/VorbisComments.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>

namespace velmor::files
{
OggVorbisEncoder::OggVorbisEncoder() = default;

OggVorbisEncoder::~OggVorbisEncoder()
{
    // Finishing needs the library state and the stream, so it comes before release.
    finishOnDestruction(m_open);
    release();
}

bool OggVorbisEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (!stream || m_open)
        return false;
    release();
    const int channels = format.getNumChannels();
    const double rate = std::round(format.getSampleRate());
    const bool fixed = getProperty<bool>(fixedBitRateProperty, true);
    const double quality = numericSetting(vbrQualityProperty, 50.0) / 100.0;
    const double bitRate = numericSetting(bitRateProperty, 128.0) * 1000.0;

    vorbis_info_init(&m_info);
    // Settings outside the ranges below never reach the library and end in the same refusal as
    // those it rejects.
    int status = -1;
    if (channels >= 1 && channels <= 255 && rate >= 1.0 && rate <= 1.0e6)
    {
        if (fixed && bitRate >= 1.0 && bitRate <= 1.0e9)
        {
            // The same figure as maximum, nominal and minimum asks for a constant rate; the
            // default 128 gives 128000 bits per second.
            const long bits = std::lround(bitRate);
            status = vorbis_encode_init(&m_info, channels, static_cast<long>(rate), bits, bits, bits);
        }
        else if (!fixed && quality >= -0.1 && quality <= 1.0)
            status = vorbis_encode_init_vbr(&m_info, channels, static_cast<long>(rate), static_cast<float>(quality));
    }
    if (status != 0)
    {
        // Cleared here because m_libraryReady is still false, so release would skip it. The stream
        // has not been taken yet.
        vorbis_info_clear(&m_info);
        setError(localization::translate("The Ogg Vorbis encoder cannot encode with these settings. Please choose "
                                         "another bit rate or quality."));
        return false;
    }

    vorbis_comment_init(&m_comment);
    for (const auto& name : vorbisCommentNames)
    {
        if (hasProperty(name.property))
            vorbis_comment_add_tag(&m_comment, name.name, getProperty<std::string>(name.property, "").c_str());
    }
    vorbis_analysis_init(&m_dsp, &m_info);
    vorbis_block_init(&m_dsp, &m_block);
    ogg_stream_init(&m_ogg, 0);
    m_libraryReady = true;
    m_stream = std::move(stream);
    m_format = format;
    m_failed = false;

    ogg_packet identification;
    ogg_packet comments;
    ogg_packet codebooks;
    vorbis_analysis_headerout(&m_dsp, &m_comment, &identification, &comments, &codebooks);
    ogg_stream_packetin(&m_ogg, &identification);
    ogg_stream_packetin(&m_ogg, &comments);
    ogg_stream_packetin(&m_ogg, &codebooks);
    // The audio starts on a page of its own.
    ogg_page page;
    // Flushing also forces out pages that are not full, which pageout would hold back.
    while (ogg_stream_flush(&m_ogg, &page) != 0)
    {
        if (!writePage(page))
        {
            release();
            return false;
        }
    }
    m_open = true;
    return true;
}

bool OggVorbisEncoder::writePage(const ogg_page& page)
{
    // After a short header write the body is not attempted, and m_failed stays set.
    if (m_stream->write(page.header, static_cast<int>(page.header_len)) != page.header_len ||
        m_stream->write(page.body, static_cast<int>(page.body_len)) != page.body_len)
        m_failed = true;
    return !m_failed;
}

bool OggVorbisEncoder::drain()
{
    // Runs while enough samples are buffered for a block. Analysis gets no packet of its own,
    // since the bit rate manager takes the block and hands out the packets.
    while (vorbis_analysis_blockout(&m_dsp, &m_block) == 1)
    {
        vorbis_analysis(&m_block, nullptr);
        vorbis_bitrate_addblock(&m_block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&m_dsp, &packet) == 1)
        {
            ogg_stream_packetin(&m_ogg, &packet);
            ogg_page page;
            while (ogg_stream_pageout(&m_ogg, &page) != 0)
            {
                if (!writePage(page))
                    return false;
            }
        }
    }
    return !m_failed;
}

int OggVorbisEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumSamples();
    const int channels = m_format.getNumChannels();
    // A write of no frames would end the stream.
    if (!m_open || m_failed || block.getNumChannels() != channels || frames <= 0)
        return 0;
    detectClipping(block);
    float** buffer = vorbis_analysis_buffer(&m_dsp, frames);
    const int* order = vorbisToProgramChannels(channels);
    for (int c = 0; c < channels; ++c)
    {
        // Stream channel c is fetched from the program's channel order[c]: with six channels
        // order[1] is 2, so the centre goes second.
        const float* in = block.getReadPointer(order != nullptr ? order[c] : c);
        std::copy(in, in + frames, buffer[c]);
    }
    vorbis_analysis_wrote(&m_dsp, frames);
    return drain() ? frames : 0;
}

bool OggVorbisEncoder::finishStream()
{
    m_open = false;
    if (m_failed)
        return false;
    // Zero samples mark the end of the stream, which lets drain fetch the remaining packets; the
    // flush below writes the last, partly filled page.
    vorbis_analysis_wrote(&m_dsp, 0);
    bool complete = drain();
    ogg_page page;
    while (complete && ogg_stream_flush(&m_ogg, &page) != 0)
        complete = writePage(page);
    m_stream->flush();
    return complete;
}

bool OggVorbisEncoder::closeEncoder()
{
    return closeWith(
        m_open, [this] { return finishStream(); }, [this] { release(); });
}

void OggVorbisEncoder::abandon()
{
    // Nothing is drained here, so audio still buffered in the library is dropped.
    m_open = false;
    release();
    BaseAudioEncoder::abandon();
}

void OggVorbisEncoder::release()
{
    // The flag makes repeated calls harmless. The info goes last because the analysis state refers
    // to it.
    if (m_libraryReady)
    {
        ogg_stream_clear(&m_ogg);
        vorbis_block_clear(&m_block);
        vorbis_dsp_clear(&m_dsp);
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
    }
    m_libraryReady = false;
    m_open = false;
    m_stream.reset();
}

void OggVorbisEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    addUnstoredMetadataWarnings(warnings, true);
    addAnchorsWarning(warnings);
}
} // namespace velmor::files
