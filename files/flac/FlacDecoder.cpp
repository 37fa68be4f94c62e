/*
 * Turns a FLAC stream into float blocks through libFLAC, which pulls bytes and delivers results
 * through the static callbacks. Opening runs the metadata through metadataCallback, which sets
 * format, length and scale, and then checks or counts the length. Reading decodes frame by frame:
 * writeCallback appends the samples to m_queue, from which read() takes what the block needs.
 * While m_counting is set, the same callback only adds up frame sizes. A jump in the stream must
 * empty the queue first, since it holds samples that follow the old position.
 */
#include "files/flac/FlacDecoder.h"

#include "core/localization/Translator.h"
#include "core/streams/InputStream.h"
#include "dsp/signal/NumberFormat.h"
#include "files/metadata/MetadataIds.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace velmor::files
{
namespace
{
struct CommentName
{
    const char* name;
    int property;
};

const CommentName commentNames[] = {
    {"TITLE", metadata::title},         {"ARTIST", metadata::artist}, {"ALBUM", metadata::album},
    {"DATE", metadata::date},           {"GENRE", metadata::genre},   {"COPYRIGHT", metadata::copyright},
    {"DESCRIPTION", metadata::comment}, {"ISRC", metadata::isrc},     {"TRACK", metadata::trackNumber},
};

FlacDecoder& self(void* client)
{
    return *static_cast<FlacDecoder*>(client);
}
} // namespace

FlacDecoder::FlacDecoder() : m_decoder(FLAC__stream_decoder_new()) {}

FlacDecoder::~FlacDecoder()
{
    if (m_decoder != nullptr)
    {
        FLAC__stream_decoder_finish(m_decoder);
        FLAC__stream_decoder_delete(m_decoder);
    }
    m_queue.clear();
}

FLAC__StreamDecoderReadStatus FlacDecoder::readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                        void* client)
{
    auto& decoder = self(client);
    if (*bytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    // The stream counts in int, so one request is capped at 2^30 bytes; libFLAC asks again for the
    // rest.
    const int got = decoder.m_stream->read(buffer, static_cast<int>(std::min<size_t>(*bytes, 1u << 30)));
    if (got < 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    *bytes = static_cast<size_t>(got);
    // Without this a truncated stream would have libFLAC wait for bytes that never come.
    return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus FlacDecoder::seekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
{
    auto& stream = *self(client).m_stream;
    if (offset > static_cast<FLAC__uint64>(stream.getLength()) || !stream.setPosition(static_cast<long long>(offset)))
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus FlacDecoder::tellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
{
    *offset = static_cast<FLAC__uint64>(self(client).m_stream->getPosition());
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacDecoder::lengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                            void* client)
{
    *length = static_cast<FLAC__uint64>(self(client).m_stream->getLength());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacDecoder::eofCallback(const FLAC__StreamDecoder*, void* client)
{
    auto& stream = *self(client).m_stream;
    return stream.getPosition() >= stream.getLength();
}

FLAC__StreamDecoderWriteStatus FlacDecoder::writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                          const FLAC__int32* const buffer[], void* client)
{
    auto& decoder = self(client);
    const int samples = static_cast<int>(frame->header.blocksize);
    // Counting needs only the block size: a frame of 4096 samples per channel adds 4096, and
    // nothing is converted or queued, so a long stream takes no memory for its samples.
    if (decoder.m_counting)
    {
        decoder.m_countedFrames += samples;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    const int channels = decoder.m_format.getNumChannels();
    if (channels < 1 || samples < 1)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    // The queue shares the previous buffer, so each frame gets storage of its own.
    decoder.m_blockBuffer = audio::Signal32(channels, samples);
    // A frame may carry fewer channels than STREAMINFO announced; the queue keeps the announced
    // count, and the missing channels become silence.
    const int present = std::min(channels, static_cast<int>(frame->header.channels));
    for (int c = 0; c < channels; ++c)
    {
        float* out = decoder.m_blockBuffer.getWritePointer(c);
        if (c >= present)
        {
            std::fill(out, out + samples, 0.0f);
            continue;
        }
        const FLAC__int32* in = buffer[c];
        for (int i = 0; i < samples; ++i)
            out[i] = static_cast<float>(in[i]) * decoder.m_scale;
    }
    decoder.m_queue.add(decoder.m_blockBuffer);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacDecoder::metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    auto& decoder = self(client);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
    {
        const auto& info = metadata->data.stream_info;
        // Zero here means the stream does not state its length, which makes openStream() count it.
        decoder.m_length = static_cast<int64_t>(info.total_samples);
        decoder.m_format = audio::AudioFormat();
        decoder.m_format.createDefaultChannelMapping(static_cast<int>(info.channels));
        decoder.m_format.setSampleRate(static_cast<double>(info.sample_rate));
        // Full scale is 2^(bits - 1): at 16 bits the factor is 1/32768, so -32768 becomes -1.0 and
        // 16384 becomes 0.5.
        decoder.m_scale = 1.0f / static_cast<float>(1u << (info.bits_per_sample - 1));
        decoder.m_haveStreamInfo = info.sample_rate > 0 && info.channels > 0;
        // Other depths, such as 12 or 20 bits, are still decoded but set no number format.
        if (info.bits_per_sample == 8)
            decoder.setProperty(metadata::numberFormat, audio::NumberFormat::unsigned8, true);
        else if (info.bits_per_sample == 16)
            decoder.setProperty(metadata::numberFormat, audio::NumberFormat::signed16, true);
        else if (info.bits_per_sample == 24)
            decoder.setProperty(metadata::numberFormat, audio::NumberFormat::signed24, true);
    }
    else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
        decoder.readVorbisComments(*metadata);
}

void FlacDecoder::readVorbisComments(const FLAC__StreamMetadata& metadata)
{
    const auto& comments = metadata.data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
    {
        char* name = nullptr;
        char* value = nullptr;
        // A comment without a valid name is passed over.
        if (!FLAC__metadata_object_vorbiscomment_entry_to_name_value_pair(comments.comments[i], &name, &value))
            continue;
        for (const auto& known : commentNames)
        {
            // Field names in Vorbis comments are case-insensitive, so "title" matches as well.
            if (strcasecmp(name, known.name) == 0)
            {
                setProperty(known.property, std::string(value), true);
                break;
            }
        }
        // libFLAC allocated both strings for this call and leaves them to the caller, whether or
        // not the name was a known one.
        std::free(name);
        std::free(value);
    }
}

void FlacDecoder::errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
    // libFLAC resynchronises on the next frame by itself.
}

bool FlacDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    clearNotes();
    if (!stream || m_decoder == nullptr)
        return false;
    // The decoder object is reused: it must be back in its uninitialised state before another
    // init, and finishing also resets its settings, so the metadata request below is repeated on
    // every open.
    FLAC__stream_decoder_finish(m_decoder);
    m_stream = std::move(stream);
    m_queue.clear();
    m_position = 0;
    m_length = 0;
    m_haveStreamInfo = false;
    // libFLAC reads on from where the stream stands, so it must start at the first byte.
    if (!m_stream->setPosition(0))
        return false;
    FLAC__stream_decoder_set_metadata_respond_all(m_decoder);
    if (FLAC__stream_decoder_init_stream(m_decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                         eofCallback, writeCallback, metadataCallback, errorCallback,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    // This calls metadataCallback, which fills m_length, m_format and m_scale; without a usable
    // STREAMINFO the stream is refused.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(m_decoder) || !m_haveStreamInfo)
        return false;
    if (m_length == 0)
        return countFrames();
    return checkStatedLength();
}

bool FlacDecoder::checkStatedLength()
{
    // Frames after the last stated sample mean the header understates the length: the stream
    // is counted instead.
    const int64_t stated = m_length;
    bool more = false;
    // With 10000 samples stated, the seek goes to sample 9999 and queues the end of that frame.
    // The queue is emptied and one more frame is tried with m_counting set; a block size counted
    // then is audio beyond the stated end. If the seek fails, the stated length is kept.
    if (FLAC__stream_decoder_seek_absolute(m_decoder, static_cast<FLAC__uint64>(stated - 1)))
    {
        m_queue.clear();
        m_counting = true;
        m_countedFrames = 0;
        more = FLAC__stream_decoder_process_single(m_decoder) && m_countedFrames > 0;
        m_counting = false;
    }
    // Needed on both paths: a failed seek leaves the decoder in an error state, and a probe leaves
    // input buffered from the end of the stream.
    FLAC__stream_decoder_flush(m_decoder);
    m_queue.clear();
    if (more)
    {
        if (!FLAC__stream_decoder_reset(m_decoder) || !countFrames())
            return false;
        // countFrames() has put its own result in m_length; when that is not larger, the stated
        // length is restored.
        if (m_length > stated)
            addWarning(localization::translate("The file's header states a shorter length than the audio it holds. "
                                               "All of the audio was read."));
        else
            m_length = stated;
    }
    // The seek queues the first frame, which reading starts with.
    if (!FLAC__stream_decoder_seek_absolute(m_decoder, 0))
    {
        // Without a working seek the stream is started over: the metadata is passed again, the
        // queue stays empty and the first read decodes the first frame.
        FLAC__stream_decoder_flush(m_decoder);
        m_queue.clear();
        return FLAC__stream_decoder_reset(m_decoder) && FLAC__stream_decoder_process_until_end_of_metadata(m_decoder);
    }
    return true;
}

bool FlacDecoder::countFrames()
{
    m_counting = true;
    m_countedFrames = 0;
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(m_decoder);
    // Lowered before any return, or later frames would be counted rather than queued.
    m_counting = false;
    if (!decoded)
        return false;
    const int64_t counted = m_countedFrames;
    // Starting again reports STREAMINFO anew, with its zero length.
    if (!FLAC__stream_decoder_reset(m_decoder) || !FLAC__stream_decoder_process_until_end_of_metadata(m_decoder))
        return false;
    m_length = counted;
    return true;
}

int FlacDecoder::read(audio::Signal32& out)
{
    const int requested = out.getNumSamples();
    if (requested <= 0 || out.getNumChannels() <= 0)
        return 0;
    // This is what the file still owes the block: with 1024 requested and 600 left it is 600, and
    // past the end it is 0.
    const int64_t due = std::max<int64_t>(0, std::min<int64_t>(requested, m_length - m_position));
    while (m_stream && m_queue.getNumSamples() < due)
    {
        // At the end of the stream libFLAC reports success without delivering a frame, so the loop
        // also stops when the queue has not grown.
        const int64_t before = m_queue.getNumSamples();
        if (!FLAC__stream_decoder_process_single(m_decoder) || m_queue.getNumSamples() == before)
            break;
    }
    const int n = static_cast<int>(std::min<int64_t>(due, m_queue.getNumSamples()));
    const int channels = out.getNumChannels();
    if (n > 0 && channels == m_queue.getNumChannels())
    {
        if (n == requested)
            m_queue.get(out);
        else
        {
            const audio::Signal32 part = m_queue.get(n);
            for (int c = 0; c < channels; ++c)
                std::copy(part.getReadPointer(c), part.getReadPointer(c) + n, out.getWritePointer(c));
        }
    }
    else if (n > 0)
    {
        // A block of another channel count takes the channels both have.
        const audio::Signal32 part = m_queue.get(n);
        for (int c = 0; c < channels; ++c)
        {
            float* target = out.getWritePointer(c);
            if (c < part.getNumChannels())
                std::copy(part.getReadPointer(c), part.getReadPointer(c) + n, target);
            else
                std::fill(target, target + n, 0.0f);
        }
    }
    for (int c = 0; c < channels && n < requested; ++c)
        std::fill(out.getWritePointer(c) + n, out.getWritePointer(c) + requested, 0.0f);
    if (n < due)
        warnEndedEarly(m_position + n, m_length);
    // The position moves by what was due, not by what came: with 600 due and 500 decoded, 500 is
    // returned but the position advances by 600, keeping later blocks in their place.
    m_position += due;
    return n;
}

bool FlacDecoder::setPosition(int64_t frame)
{
    m_queue.clear();
    // A negative frame is sought as 0, but the result is false. A position at or past the end is
    // kept without a seek, and reads there have nothing due.
    m_position = std::max<int64_t>(0, frame);
    if (!m_stream || m_position >= m_length)
        return false;
    if (!FLAC__stream_decoder_seek_absolute(m_decoder, static_cast<FLAC__uint64>(m_position)))
    {
        // A failed seek leaves libFLAC unable to decode until it is flushed.
        FLAC__stream_decoder_flush(m_decoder);
        m_queue.clear();
        return false;
    }
    return m_position == frame;
}

void FlacDecoder::close()
{
    // Finishing leaves the decoder object alive, so openStream() can be used again; read() sees
    // the empty m_stream and decodes nothing.
    if (m_decoder != nullptr)
        FLAC__stream_decoder_finish(m_decoder);
    if (m_stream)
        m_stream->close();
    m_stream.reset();
}
} // namespace velmor::files
