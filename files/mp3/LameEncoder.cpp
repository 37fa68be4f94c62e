/*
 * Encodes float blocks to MP3 with LAME and places the tags around the frames. createStreamEncoder
 * reads the settings and metadata, so both must be set before it; it configures LAME, writes the
 * ID3v2 tag and notes where the first frame starts. write passes LAME's output to the stream, and
 * finishStream flushes, appends the ID3v1 tag and returns to the noted offset for the tag frame.
 * m_open lets blocks in only after a successful create, and m_failed, once set, holds until the
 * next one.
 */
#include "files/mp3/LameEncoder.h"

#include "core/streams/OutputStream.h"
#include "files/metadata/MetadataIds.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>

namespace velmor::files
{
LameEncoder::LameEncoder() = default;

LameEncoder::~LameEncoder()
{
    // Comes before release, because completing a stream still needs the LAME handle and m_stream.
    finishOnDestruction(m_open);
    release();
}

int LameEncoder::intSetting(int id, int fallback) const
{
    // A Variant holds one exact type, so a setting stored as an enumeration does not answer to
    // holds<int>. Any other type gives the fallback.
    const Variant value = getVariant(id);
    if (value.holds<int>())
        return value.get<int>();
    if (value.holds<BitRateMode>())
        return static_cast<int>(value.get<BitRateMode>());
    if (value.holds<MPEG_mode>())
        return static_cast<int>(value.get<MPEG_mode>());
    return fallback;
}

bool LameEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (!stream || m_open)
        return false;
    const int channels = format.getNumChannels();
    if (channels < 1 || channels > 2)
        return false;
    release();
    m_stream = std::move(stream);
    m_format = format;
    m_failed = false;

    m_lame = lame_init();
    if (m_lame == nullptr)
        return false;
    const double rate = std::round(format.getSampleRate());
    // The range is tested before the cast, since converting a NaN or an oversized double to int is
    // undefined.
    lame_set_in_samplerate(m_lame, rate >= 1.0 && rate <= 1.0e6 ? static_cast<int>(rate) : 0);
    lame_set_num_channels(m_lame, channels);
    switch (intSetting(bitRateModeProperty, constantBitRate))
    {
    case constantBitRate:
        lame_set_VBR(m_lame, vbr_off);
        lame_set_brate(m_lame, intSetting(bitRateProperty, 128));
        break;
    case averageBitRate:
        // LAME takes a preset number from 8 to 320 as an average bit rate in kbit/s, so 128
        // selects ABR at 128.
        lame_set_preset(m_lame, intSetting(bitRateProperty, 128));
        break;
    case variableBitRate:
        lame_set_VBR(m_lame, vbr_default);
        lame_set_VBR_q(m_lame, intSetting(vbrQualityProperty, 5));
        break;
    default:
        break;
    }
    // The tags come from m_tags; LAME must not add its own to the output.
    lame_set_write_id3tag_automatic(m_lame, 0);
    lame_set_mode(m_lame, channels == 1 ? MONO : static_cast<MPEG_mode>(intSetting(channelModeProperty, STEREO)));
    // Keeps the output at the input's rate: a resampled file would not have the length written.
    lame_set_out_samplerate(m_lame, lame_get_in_samplerate(m_lame));
    if (lame_init_params(m_lame) < 0 || lame_get_out_samplerate(m_lame) != lame_get_in_samplerate(m_lame))
    {
        release();
        return false;
    }

    for (const int id : getPropertyIds())
        m_tags.setProperty(id, getVariant(id), true);
    if (!m_tags.writeToStream(m_stream, 2))
    {
        release();
        return false;
    }
    // Taken after the ID3v2 tag, so this is where LAME's first frame, the one kept for the tag
    // frame, will begin.
    m_firstFrameOffset = m_stream->getPosition();
    m_open = true;
    return true;
}

bool LameEncoder::writeBytes(int count)
{
    // LAME reports errors as negative counts, so its return values can be passed in directly. Zero
    // is normal while it is still collecting samples for a frame.
    if (count < 0)
        return false;
    return count == 0 || m_stream->write(m_buffer.data(), count) == count;
}

int LameEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumSamples();
    if (!m_open || m_failed || block.getNumChannels() != m_format.getNumChannels() || frames <= 0)
        return 0;
    detectClipping(block);
    // LAME's worst case is 1.25 bytes per sample plus 7200. For 1152 frames this reserves 9504
    // bytes, where 8640 would do.
    const size_t needed = 2 * static_cast<size_t>(frames) + 7200;
    if (m_buffer.size() < needed)
        m_buffer.resize(needed);
    const float* channels[2] = {block.getReadPointer(0),
                                block.getNumChannels() > 1 ? block.getReadPointer(1) : nullptr};
    // LAME aborts the process on samples that are not finite; those become silence or full scale.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* in = channels[c];
        if (std::all_of(in, in + frames, [](float v) { return std::isfinite(v); }))
            continue;
        // The block is const, so the repair happens in a copy, which must outlive the encode call
        // below.
        auto& copy = m_finite[static_cast<size_t>(c)];
        copy.assign(in, in + frames);
        // Only NaN differs from itself. Infinities become -1 or 1, and finite samples of this
        // channel beyond that range are clamped too.
        for (float& v : copy)
            v = v != v ? 0.0f : std::clamp(v, -1.0f, 1.0f);
        channels[c] = copy.data();
    }
    const int bytes = lame_encode_buffer_ieee_float(m_lame, channels[0], channels[1], frames, m_buffer.data(),
                                                    static_cast<int>(m_buffer.size()));
    if (!writeBytes(bytes))
    {
        // Later writes then return 0 and finishStream reports false, as the stream may hold only
        // part of a frame.
        m_failed = true;
        return 0;
    }
    return frames;
}

bool LameEncoder::finishStream()
{
    m_open = false;
    if (m_buffer.size() < 8192)
        m_buffer.resize(8192);
    // The flush goes first: it yields the last audio frames, which must precede the ID3v1 tag, and
    // completes the totals that the tag frame records.
    bool complete = !m_failed && writeBytes(lame_encode_flush(m_lame, m_buffer.data(), 8192));
    complete = complete && m_tags.writeToStream(m_stream, 1);
    // The tag frame stands in the first frame's place, which LAME left empty for it.
    const size_t tagBytes = lame_get_lametag_frame(m_lame, m_buffer.data(), m_buffer.size());
    // A size above the buffer's means that LAME copied nothing. A stream that cannot seek keeps
    // the empty frame and still counts as complete.
    if (complete && tagBytes > 0 && tagBytes <= m_buffer.size() && m_stream->canSeek())
    {
        const long long end = m_stream->getPosition();
        complete = m_stream->setPosition(m_firstFrameOffset) && writeBytes(static_cast<int>(tagBytes)) &&
                   m_stream->setPosition(end);
    }
    m_stream->flush();
    return complete;
}

bool LameEncoder::closeEncoder()
{
    return closeWith(
        m_open, [this] { return finishStream(); }, [this] { release(); });
}

void LameEncoder::abandon()
{
    // Nothing is flushed on this path, so the last frames, the ID3v1 tag and the tag frame are not
    // written.
    m_open = false;
    release();
    BaseAudioEncoder::abandon();
}

void LameEncoder::release()
{
    // Clearing the handle after closing it lets release run again, as it does when create follows
    // a close.
    if (m_lame != nullptr)
        lame_close(m_lame);
    m_lame = nullptr;
    m_open = false;
    m_stream.reset();
}

void LameEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    addAnchorsWarning(warnings);
}
} // namespace velmor::files
