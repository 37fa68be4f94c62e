#include "files/ogg/OggVorbisDecoder.h"

#include "core/streams/InputStream.h"
#include "dsp/signal/NumberFormat.h"
#include "files/codec/LibraryStreams.h"
#include "files/metadata/MetadataIds.h"
#include "files/ogg/OggChainReader.h"
#include "files/ogg/OggTail.h"
#include "files/ogg/VorbisChannelOrder.h"
#include "files/ogg/VorbisComments.h"

#include <algorithm>
#include <cstdio>

namespace velmor::files
{
namespace
{
// Holes in a row after which the data counts as damaged beyond use.
constexpr int maximumVorbisHoles = 1000;
} // namespace

OggVorbisDecoder::OggVorbisDecoder() = default;

OggVorbisDecoder::~OggVorbisDecoder()
{
    close();
}

std::unique_ptr<OggVorbisDecoder> OggVorbisDecoder::forOneLink()
{
    auto decoder = std::make_unique<OggVorbisDecoder>();
    decoder->m_oneLink = true;
    return decoder;
}

size_t OggVorbisDecoder::readCallback(void* buffer, size_t size, size_t count, void* source)
{
    const size_t bytes = std::min<size_t>(size * count, 1u << 30);
    const int got = static_cast<InputStream*>(source)->read(buffer, static_cast<int>(bytes));
    return got > 0 ? static_cast<size_t>(got) / std::max<size_t>(size, 1) : 0;
}

int OggVorbisDecoder::seekCallback(void* source, ogg_int64_t offset, int origin)
{
    return seekInputStream(*static_cast<InputStream*>(source), offset, origin) < 0 ? -1 : 0;
}

int OggVorbisDecoder::closeCallback(void* source)
{
    static_cast<InputStream*>(source)->close();
    return 0;
}

long OggVorbisDecoder::tellCallback(void* source)
{
    auto& stream = *static_cast<InputStream*>(source);
    return stream.canSeek() ? static_cast<long>(stream.getPosition()) : -1;
}

bool OggVorbisDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    clearNotes();
    close();
    if (!stream || !stream->canSeek())
        return false;
    m_stream = std::move(stream);
    const ov_callbacks callbacks = {readCallback, seekCallback, closeCallback, tellCallback};
    if (ov_open_callbacks(m_stream.get(), &m_file, nullptr, 0, callbacks) != 0)
        return false;
    m_open = true;
    const vorbis_info* info = ov_info(&m_file, 0);
    if (info == nullptr || info->channels < 1 || info->rate < 1 || ov_seekable(&m_file) == 0)
    {
        close();
        return false;
    }
    m_rate = info->rate;
    m_channels = info->channels;
    if (!m_oneLink)
    {
        switch (openLinkByLink())
        {
        case OggChainReader::Opening::read:
            return true;
        case OggChainReader::Opening::refused:
            setError(chainedFormatError(), true);
            close();
            return false;
        case OggChainReader::Opening::unreadable:
            break;
        }
    }
    // Every link is read: mono and stereo links are converted to the first link's channel
    // count, which the clip keeps; a change of rate or of surround channels is refused rather
    // than cut off.
    int64_t length = 0;
    bool converted = false;
    for (int link = 0; link < ov_streams(&m_file); ++link)
    {
        const vorbis_info* linkInfo = ov_info(&m_file, link);
        if (linkInfo == nullptr || linkInfo->rate != m_rate ||
            (linkInfo->channels != m_channels && !(linkInfo->channels <= 2 && m_channels <= 2)))
        {
            setError(chainedFormatError(), true);
            close();
            return false;
        }
        const ogg_int64_t samples = ov_pcm_total(&m_file, link);
        if (samples < 0)
        {
            close();
            return false;
        }
        length += samples;
        converted = converted || linkInfo->channels != m_channels;
    }
    if (converted)
        addWarning(convertedChannelsWarning());
    m_format = vorbisStreamFormat(m_channels, static_cast<double>(m_rate));
    m_length = length;
    // A cut-off file misleads vorbisfile about where its audio ends: it is read from the start
    // as a stream that cannot seek, and what decodes is counted.
    m_cutOff = oggStreamIsCutOff(*m_stream);
    if (m_cutOff)
    {
        if (!restartUnseekable())
        {
            close();
            return false;
        }
        int64_t counted = 0;
        for (int holes = 0;;)
        {
            float** pcm = nullptr;
            int link = 0;
            const long got = ov_read_float(&m_file, &pcm, 4096, &link);
            if (got == OV_HOLE && ++holes < maximumVorbisHoles)
                continue;
            if (got <= 0)
                break;
            counted += got;
        }
        m_length = counted;
        if (m_length <= 0 || !restartUnseekable())
        {
            close();
            return false;
        }
        warnEndedEarly(m_length, -1);
    }
    // Opening leaves vorbisfile's link number at the last link it scanned; a seek sets it right.
    else if (ov_pcm_seek(&m_file, 0) != 0)
    {
        close();
        return false;
    }
    readComments();
    setProperty(metadata::numberFormat, audio::NumberFormat::signed16, true);
    m_position = 0;
    return true;
}

OggChainReader::Opening OggVorbisDecoder::openLinkByLink()
{
    std::unique_ptr<OggChainReader> chain;
    const OggChainReader::Opening opening = OggChainReader::openWhereLinksWereMissed(
        m_stream, ov_streams(&m_file), [] { return std::unique_ptr<BaseAudioDecoder>(forOneLink()); }, chain);
    if (opening != OggChainReader::Opening::read)
        return opening;
    // Cleared without its close callback, which would close our stream.
    m_file.datasource = nullptr;
    ov_clear(&m_file);
    m_open = false;
    m_chain = std::move(chain);
    m_chain->copyFirstLinkProperties(*this);
    m_rate = static_cast<long>(m_chain->getRate());
    m_channels = m_chain->getChannels();
    m_format = vorbisStreamFormat(m_channels, m_chain->getRate());
    m_length = m_chain->getLength();
    if (m_chain->isConverted())
        addWarning(convertedChannelsWarning());
    for (const int64_t frame : m_chain->getEarlyEnds())
        warnEndedEarly(frame, -1);
    m_position = 0;
    return OggChainReader::Opening::read;
}

bool OggVorbisDecoder::restartUnseekable()
{
    // Cleared without its close callback, which would close our stream.
    m_file.datasource = nullptr;
    ov_clear(&m_file);
    m_open = false;
    if (!m_stream->setPosition(0))
        return false;
    // Without seek and tell, vorbisfile reads straight on to the end of the bytes.
    const ov_callbacks callbacks = {readCallback, nullptr, closeCallback, nullptr};
    if (ov_open_callbacks(m_stream.get(), &m_file, nullptr, 0, callbacks) != 0)
        return false;
    m_open = true;
    m_position = 0;
    return true;
}

void OggVorbisDecoder::readComments()
{
    const vorbis_comment* comments = ov_comment(&m_file, 0);
    if (comments == nullptr)
        return;
    for (int i = 0; i < comments->comments; ++i)
        applyVorbisComment(*this, comments->user_comments[i], comments->comment_lengths[i]);
}

void OggVorbisDecoder::close()
{
    if (m_open)
        ov_clear(&m_file);
    m_open = false;
    m_chain.reset();
}

bool OggVorbisDecoder::setPosition(int64_t position)
{
    if (position == m_position)
        return true;
    m_position = position;
    if (m_chain != nullptr)
        return m_chain->setPosition(position);
    if (!m_open || position < 0 || position > m_length)
        return false;
    // A cut-off file is read from its start only.
    if (m_cutOff)
        return position == 0 && restartUnseekable();
    return ov_pcm_seek(&m_file, position) == 0;
}

int OggVorbisDecoder::read(audio::Signal32& block)
{
    const int wanted = block.getNumSamples();
    if (wanted <= 0)
        return 0;
    if (m_chain != nullptr)
    {
        const int done = m_chain->read(block);
        m_position += done;
        return done;
    }
    const int channels = std::min(block.getNumChannels(), m_channels);
    const int* order = vorbisToProgramChannels(m_channels);
    int done = 0;
    int holes = 0;
    bool spanned = false;
    // Never past the length: links after it have another format.
    while (m_open && done < wanted && m_position + done < m_length)
    {
        float** pcm = nullptr;
        int link = 0;
        const int request = static_cast<int>(std::min<int64_t>(wanted - done, m_length - m_position - done));
        const long got = ov_read_float(&m_file, &pcm, request, &link);
        if (got == OV_HOLE && ++holes < maximumVorbisHoles)
            continue;
        // The float interface stops at the end of each link; a seek carries it into the next.
        if (got == 0 && !spanned && ov_pcm_seek(&m_file, m_position + done) == 0)
        {
            spanned = true;
            continue;
        }
        if (got <= 0)
            break;
        // Damage can make vorbisfile take a link of another format for the next one.
        const vorbis_info* info = ov_info(&m_file, link);
        if (info == nullptr || info->rate != m_rate ||
            (info->channels != m_channels && !(info->channels <= 2 && m_channels <= 2)))
            break;
        holes = 0;
        spanned = false;
        const int n = static_cast<int>(std::min<long>(got, request));
        if (info->channels == m_channels)
        {
            for (int c = 0; c < channels; ++c)
            {
                const int target = order != nullptr ? order[c] : c;
                if (target < block.getNumChannels())
                    std::copy(pcm[c], pcm[c] + n, block.getWritePointer(target) + done);
            }
        }
        else if (info->channels == 1)
        {
            // A mono link in a stereo file: the same on both sides.
            for (int c = 0; c < channels; ++c)
                std::copy(pcm[0], pcm[0] + n, block.getWritePointer(c) + done);
        }
        else
        {
            // A stereo link in a mono file: the mean of its sides.
            float* out = block.getWritePointer(0) + done;
            for (int i = 0; i < n; ++i)
                out[i] = 0.5f * (pcm[0][i] + pcm[1][i]);
        }
        done += n;
    }
    silenceFrom(block, done);
    m_position += done;
    return done;
}
} // namespace velmor::files
