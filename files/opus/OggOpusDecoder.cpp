#include "files/opus/OggOpusDecoder.h"

#include "core/streams/InputStream.h"
#include "files/codec/LibraryStreams.h"
#include "files/codec/SeekPreroll.h"
#include "files/ogg/OggTail.h"
#include "files/ogg/VorbisChannelOrder.h"
#include "files/ogg/VorbisComments.h"

#include <opus/opusfile.h>

#include <algorithm>
#include <cstdio>

namespace velmor::files
{
namespace
{
constexpr int chunkValues = 5760; // values each opusfile read may return
constexpr double opusRate = 48000.0;
// Decoded before a seek target besides opusfile's own pre-roll.
constexpr int64_t seekPreroll = 48000;
// Holes in a row after which the data counts as damaged beyond use.
constexpr int maximumOpusHoles = 1000;
} // namespace

OggOpusDecoder::OggOpusDecoder() = default;

OggOpusDecoder::~OggOpusDecoder()
{
    close();
}

std::unique_ptr<OggOpusDecoder> OggOpusDecoder::forOneLink()
{
    auto decoder = std::make_unique<OggOpusDecoder>();
    decoder->m_oneLink = true;
    return decoder;
}

int OggOpusDecoder::readCallback(void* stream, unsigned char* buffer, int bytes)
{
    const int got = static_cast<InputStream*>(stream)->read(buffer, bytes);
    return got < 0 ? -1 : got;
}

int OggOpusDecoder::seekCallback(void* stream, int64_t offset, int whence)
{
    return seekInputStream(*static_cast<InputStream*>(stream), offset, whence) < 0 ? -1 : 0;
}

int64_t OggOpusDecoder::tellCallback(void* stream)
{
    auto& input = *static_cast<InputStream*>(stream);
    return input.canSeek() ? input.getPosition() : -1;
}

bool OggOpusDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    clearNotes();
    close();
    if (!stream || !stream->canSeek())
        return false;
    m_stream = std::move(stream);
    // The stream stays open for its owner.
    const OpusFileCallbacks callbacks = {readCallback, seekCallback, tellCallback, nullptr};
    int error = 0;
    m_file = op_open_callbacks(m_stream.get(), &callbacks, nullptr, 0, &error);
    // Where a link that shares the serial number of the one before is cut off, opusfile sees
    // time run backwards and refuses the stream; link by link it can still be read.
    if (m_file == nullptr && (m_oneLink || error != OP_EBADTIMESTAMP))
        return false;
    if (m_file != nullptr)
    {
        m_channels = op_channel_count(m_file, 0);
        if (m_channels < 1 || op_seekable(m_file) == 0)
        {
            close();
            return false;
        }
    }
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
    if (m_file == nullptr)
        return false;
    // Every link is read. Mono and stereo links are converted to the first link's channel
    // count, which the clip keeps; other changes of the channel count are refused rather than
    // cut off.
    int64_t length = 0;
    bool converted = false;
    for (int link = 0; link < op_link_count(m_file); ++link)
    {
        const long long samples = op_pcm_total(m_file, link);
        const int channels = op_channel_count(m_file, link);
        if (channels != m_channels && !(channels <= 2 && m_channels <= 2))
        {
            setError(chainedFormatError(), true);
            close();
            return false;
        }
        converted = converted || channels != m_channels;
        if (samples < 0)
        {
            close();
            return false;
        }
        length += samples;
    }
    // The first link's comments are the file's metadata, as for Ogg Vorbis.
    if (const OpusTags* tags = op_tags(m_file, 0))
        for (int i = 0; i < tags->comments; ++i)
            applyVorbisComment(*this, tags->user_comments[i], tags->comment_lengths[i]);
    m_format = vorbisStreamFormat(m_channels, opusRate);
    m_length = length;
    // The length is what the last whole page reaches; a cut file says so.
    if (oggStreamIsCutOff(*m_stream))
        warnEndedEarly(m_length, -1);
    if (converted)
        addWarning(convertedChannelsWarning());
    // A mono link read as stereo doubles its values.
    m_raw.assign(static_cast<size_t>(chunkValues), 0.0f);
    m_pending.assign(static_cast<size_t>(chunkValues) * 2, 0.0f);
    m_pendingStart = m_pendingEnd = 0;
    m_position = 0;
    return true;
}

OggChainReader::Opening OggOpusDecoder::openLinkByLink()
{
    std::unique_ptr<OggChainReader> chain;
    const OggChainReader::Opening opening = OggChainReader::openWhereLinksWereMissed(
        m_stream, m_file != nullptr ? op_link_count(m_file) : 0,
        [] { return std::unique_ptr<BaseAudioDecoder>(forOneLink()); }, chain);
    if (opening != OggChainReader::Opening::read)
        return opening;
    if (m_file != nullptr)
        op_free(m_file);
    m_file = nullptr;
    m_chain = std::move(chain);
    // The first link's comments are the file's metadata, as for Ogg Vorbis.
    m_chain->copyFirstLinkProperties(*this);
    m_channels = m_chain->getChannels();
    m_format = vorbisStreamFormat(m_channels, opusRate);
    m_length = m_chain->getLength();
    for (const int64_t frame : m_chain->getEarlyEnds())
        warnEndedEarly(frame, -1);
    if (m_chain->isConverted())
        addWarning(convertedChannelsWarning());
    m_position = 0;
    return OggChainReader::Opening::read;
}

void OggOpusDecoder::close()
{
    if (m_file != nullptr)
        op_free(m_file);
    m_file = nullptr;
    m_pendingStart = m_pendingEnd = 0;
    m_chain.reset();
}

bool OggOpusDecoder::decodeMore()
{
    m_pendingStart = m_pendingEnd = 0;
    if (m_file == nullptr)
        return false;
    for (int holes = 0; holes < maximumOpusHoles; ++holes)
    {
        int link = 0;
        const int got = op_read_float(m_file, m_raw.data(), chunkValues, &link);
        if (got == OP_HOLE)
            continue;
        if (got <= 0)
            return false;
        const int channels = op_channel_count(m_file, link);
        const auto frames = static_cast<size_t>(got);
        if (channels == m_channels)
            std::copy(m_raw.begin(),
                      m_raw.begin() + static_cast<std::ptrdiff_t>(frames * static_cast<size_t>(channels)),
                      m_pending.begin());
        else if (channels == 1 && m_channels == 2)
            for (size_t i = 0; i < frames; ++i)
                m_pending[2 * i] = m_pending[2 * i + 1] = m_raw[i];
        else if (channels == 2 && m_channels == 1)
            for (size_t i = 0; i < frames; ++i)
                m_pending[i] = 0.5f * (m_raw[2 * i] + m_raw[2 * i + 1]);
        else
            return false;
        m_pendingEnd = frames;
        return true;
    }
    return false;
}

int OggOpusDecoder::read(audio::Signal32& block)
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
    const int* order = vorbisToProgramChannels(m_channels);
    int done = 0;
    // Never past the length: links after it have another channel count.
    while (done < wanted && m_position + done < m_length)
    {
        if (m_pendingStart == m_pendingEnd && !decodeMore())
            break;
        const int n = static_cast<int>(std::min<int64_t>(
            {static_cast<int64_t>(m_pendingEnd - m_pendingStart), wanted - done, m_length - m_position - done}));
        deinterleaveInto(m_pending.data() + m_pendingStart * static_cast<size_t>(m_channels), m_channels, order, block,
                         done, n);
        m_pendingStart += static_cast<size_t>(n);
        done += n;
    }
    silenceFrom(block, done);
    m_position += done;
    return done;
}

bool OggOpusDecoder::setPosition(int64_t position)
{
    if (position == m_position)
        return true;
    m_position = position;
    m_pendingStart = m_pendingEnd = 0;
    if (m_chain != nullptr)
        return m_chain->setPosition(position);
    if (m_file == nullptr || position < 0 || position > m_length)
        return false;
    // The decoder's prediction state settles only after a while: the 80 ms that opusfile decodes
    // before its target leave audible differences, so decoding starts earlier and what lies
    // before the target is dropped.
    return seekWithPreroll(
        position, seekPreroll, [this](int64_t from) { return op_pcm_seek(m_file, from) == 0; },
        [this] { return decodeMore(); }, m_pendingStart, m_pendingEnd);
}
} // namespace velmor::files
