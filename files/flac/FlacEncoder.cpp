/*
 * Encodes float blocks to FLAC through libFLAC and writes the result to a seekable stream.
 * createStreamEncoder() makes the settings, attaches the text comments and starts the encoder;
 * write() converts a block to interleaved integers; finishStream() completes the file, while
 * abandon() drops it. The bytes leave through writeCallback, which notes a failed write in
 * m_writeFailed for the final result. m_open says whether the encoder has been started, and so
 * whether release() still has to finish it.
 */
#include "files/flac/FlacEncoder.h"

#include "core/localization/Translator.h"
#include "core/streams/OutputStream.h"
#include "dsp/signal/NumberFormat.h"
#include "files/metadata/MetadataIds.h"
#include "model/content/AnchorSupport.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <cmath>

namespace velmor::files
{
namespace
{
struct WrittenComment
{
    const char* name;
    int property;
};

// The order in which the comments are written.
const WrittenComment writtenComments[] = {
    {"TITLE", metadata::title},         {"ARTIST", metadata::artist}, {"ALBUM", metadata::album},
    {"GENRE", metadata::genre},         {"DATE", metadata::date},     {"COPYRIGHT", metadata::copyright},
    {"DESCRIPTION", metadata::comment}, {"ISRC", metadata::isrc},     {"TRACK", metadata::trackNumber},
};

// Gives the sample width of a number format, or 0 for an unknown one. Of these results
// createStreamEncoder() accepts 8, 16 and 24.
unsigned bitsFor(int numberFormat)
{
    switch (numberFormat)
    {
    case 0:
    case 1:
        return 8;
    case 2:
        return 16;
    case 3:
        return 24;
    case 4:
    case 5:
        return 32;
    case 6:
        return 64;
    default:
        return 0;
    }
}

FlacEncoder& encoderOf(void* client)
{
    return *static_cast<FlacEncoder*>(client);
}
} // namespace

FlacEncoder::FlacEncoder() = default;

FlacEncoder::~FlacEncoder()
{
    finishOnDestruction(m_open);
    release();
}

FLAC__StreamEncoderWriteStatus FlacEncoder::writeCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                          size_t bytes, uint32_t, uint32_t, void* client)
{
    auto& encoder = encoderOf(client);
    while (bytes > 0)
    {
        // The stream takes an int length, so larger buffers go out in pieces of at most 2^30
        // bytes. A short write ends the encoding.
        const int chunk = static_cast<int>(std::min<size_t>(bytes, 1u << 30));
        if (encoder.m_stream->write(buffer, chunk) != chunk)
        {
            encoder.m_writeFailed = true;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        buffer += chunk;
        bytes -= static_cast<size_t>(chunk);
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus FlacEncoder::seekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client)
{
    return encoderOf(client).m_stream->setPosition(static_cast<long long>(offset))
               ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
               : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus FlacEncoder::tellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client)
{
    *offset = static_cast<FLAC__uint64>(encoderOf(client).m_stream->getPosition());
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

bool FlacEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    // Seeking is required because finishing goes back to the header. An encoder still open is left
    // untouched; it must be closed or abandoned first.
    if (!stream || m_open || !stream->canSeek())
        return false;
    release();
    m_stream = std::move(stream);
    m_format = format;
    m_writeFailed = false;
    m_encoder = FLAC__stream_encoder_new();
    if (m_encoder == nullptr)
        return false;
    // libFLAC decodes its own output and compares it with the input; a difference makes write() or
    // the finish fail. This and the settings below take effect only before the init call.
    FLAC__stream_encoder_set_verify(m_encoder, true);

    int level = 5;
    const Variant levelSetting = getVariant(compressionLevelProperty);
    if (levelSetting.holds<int>())
        level = levelSetting.get<int>();
    if (level < 0 || level > 8)
        level = 8;
    FLAC__stream_encoder_set_compression_level(m_encoder, static_cast<uint32_t>(level));
    FLAC__stream_encoder_set_channels(m_encoder, static_cast<uint32_t>(std::max(0, format.getNumChannels())));

    const int numberFormat = static_cast<int>(getNumberFormatSetting());
    const unsigned bits = bitsFor(numberFormat);
    // Rounded because libFLAC takes whole rates: 44099.7 becomes 44100. The range test below is
    // negated so that a NaN rate fails it too.
    const double rate = std::round(format.getSampleRate());
    // Newer libFLAC takes 32 bits and higher rates, which float samples do not convert to
    // exactly and other readers refuse.
    if (bits < 4 || bits > 24 || !(rate >= 1.0 && rate <= 655350.0))
    {
        release();
        return false;
    }
    FLAC__stream_encoder_set_bits_per_sample(m_encoder, bits);
    FLAC__stream_encoder_set_sample_rate(m_encoder, static_cast<uint32_t>(rate));

    if (hasPropertyIn(metadata::title, metadata::trackNumber))
    {
        m_comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        for (const auto& comment : writtenComments)
        {
            if (!hasProperty(comment.property))
                continue;
            const std::string value = getProperty<std::string>(comment.property, std::string());
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            // The entry's memory is allocated here; appending with false hands it to m_comments
            // instead of copying it.
            if (m_comments != nullptr &&
                FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, comment.name, value.c_str()))
                FLAC__metadata_object_vorbiscomment_append_comment(m_comments, entry, false);
        }
        // libFLAC keeps a pointer to the block rather than a copy, so m_comments must live until
        // the encoder is finished.
        if (m_comments != nullptr)
            FLAC__stream_encoder_set_metadata(m_encoder, &m_comments, 1);
    }

    // The init call already writes the header and metadata through writeCallback, so m_stream must
    // be set by now.
    if (FLAC__stream_encoder_init_stream(m_encoder, writeCallback, seekCallback, tellCallback, nullptr, this) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    {
        release();
        return false;
    }
    m_scale = std::ldexp(1.0f, static_cast<int>(bits) - 1);
    m_open = true;
    return true;
}

int FlacEncoder::write(const audio::Signal32& block)
{
    const int channels = m_format.getNumChannels();
    const int frames = block.getNumSamples();
    if (!m_open || block.getNumChannels() != channels || frames <= 0)
        return 0;
    detectClipping(block);
    const size_t needed = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    if (m_interleaved.size() < needed)
        m_interleaved.resize(needed);
    // At 16 bits the range is -32768 to 32767: 0.5 becomes 16384, while 1.0 would be 32768 and is
    // held at 32767. The cast cuts fractions towards zero. With at most 24 bits both limits are
    // exact as floats.
    const float low = -m_scale;
    const float high = m_scale - 1.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* in = block.getReadPointer(c);
        // A channel starts at its own index and steps by the channel count: with two channels, the
        // second fills 1, 3, 5.
        FLAC__int32* out = m_interleaved.data() + c;
        for (int i = 0; i < frames; ++i, out += channels)
        {
            const float v = in[i] * m_scale;
            *out = v == v ? static_cast<FLAC__int32>(std::clamp(v, low, high)) : 0; // NaN has no integer
        }
    }
    if (!FLAC__stream_encoder_process_interleaved(m_encoder, m_interleaved.data(), static_cast<uint32_t>(frames)))
        return 0;
    return frames;
}

bool FlacEncoder::finishStream()
{
    // Finishing encodes the last partial frame, verifies it and rewrites STREAMINFO; any of
    // that can fail, and then the file is not what was written.
    const bool finished = FLAC__stream_encoder_finish(m_encoder) != 0;
    m_open = false;
    if (m_stream)
        m_stream->flush();
    // A write that failed earlier, during write(), spoils the result as well.
    return finished && !m_writeFailed;
}

bool FlacEncoder::closeEncoder()
{
    return closeWith(
        m_open, [this] { return finishStream(); }, [this] { release(); });
}

void FlacEncoder::abandon()
{
    if (m_open && m_encoder != nullptr)
    {
        // Nothing more may reach the stream that is being dropped.
        m_writeFailed = true;
        // release() would finish an open encoder first and so encode the samples still buffered;
        // deleting it here and clearing m_open keeps that from happening.
        FLAC__stream_encoder_delete(m_encoder);
        m_encoder = nullptr;
        m_open = false;
    }
    release();
    BaseAudioEncoder::abandon();
}

// May run in any state and more than once. The order matters: finishing writes to m_stream and may
// still use m_comments, so the encoder goes first and those two after it.
void FlacEncoder::release()
{
    if (m_encoder != nullptr)
    {
        if (m_open)
            FLAC__stream_encoder_finish(m_encoder);
        FLAC__stream_encoder_delete(m_encoder);
        m_encoder = nullptr;
    }
    m_open = false;
    if (m_comments != nullptr)
    {
        FLAC__metadata_object_delete(m_comments);
        m_comments = nullptr;
    }
    m_stream.reset();
    m_interleaved.clear();
    m_interleaved.shrink_to_fit();
}

void FlacEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    addUnstoredMetadataWarnings(warnings, true);
    addAnchorsWarning(warnings);
}
} // namespace velmor::files
