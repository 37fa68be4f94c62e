/*
 * Encodes blocks of float samples to Ogg Opus through libopusenc, which does the paging itself and
 * hands finished bytes back through a write callback. Opening builds the comments, creates the
 * encoder with them and then applies the settings one by one; a refused setting becomes a later
 * warning, not a failure. Each write interleaves the block in the stream's channel order. Because
 * output arrives by callback, a failed stream write is remembered in a flag that writing and
 * finishing check beside the library's own result.
 */
#include "files/opus/OggOpusEncoder.h"

#include "core/localization/Translator.h"
#include "core/streams/OutputStream.h"
#include "files/ogg/VorbisChannelOrder.h"
#include "files/ogg/VorbisComments.h"

#include <opus/opusenc.h>

#include <cmath>

namespace velmor::files
{
OggOpusEncoder::OggOpusEncoder() = default;

OggOpusEncoder::~OggOpusEncoder()
{
    // The encoder and the stream must still exist while the file is finished, so release follows.
    finishOnDestruction(m_open);
    release();
}

// A nonzero result tells libopusenc that writing failed. Since m_failed is never reset here, every
// later call for the same stream reports failure too.
int OggOpusEncoder::writeCallback(void* user, const unsigned char* data, int length)
{
    auto& encoder = *static_cast<OggOpusEncoder*>(user);
    if (length < 0 || encoder.m_stream->write(data, length) != length)
        encoder.m_failed = true;
    return encoder.m_failed ? 1 : 0;
}

// The stream is flushed but not closed, as it is shared with its owner.
int OggOpusEncoder::closeCallback(void* user)
{
    static_cast<OggOpusEncoder*>(user)->m_stream->flush();
    return 0;
}

// Accepts a setting stored as a number, a switch or a signal type: true becomes 1, false 0. A
// value of another type gives the fallback.
int OggOpusEncoder::intSetting(int id, int fallback) const
{
    const Variant value = getVariant(id);
    if (value.holds<int>())
        return value.get<int>();
    if (value.holds<bool>())
        return value.get<bool>() ? 1 : 0;
    if (value.holds<SignalType>())
        return static_cast<int>(value.get<SignalType>());
    return fallback;
}

namespace
{
// Replaces the first occurrence only; a text without the placeholder comes back unchanged.
std::string replaced(std::string text, const std::string& placeholder, const std::string& value)
{
    if (const auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), value);
    return text;
}
} // namespace

bool OggOpusEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (!stream || m_open)
        return false;
    release();
    m_stream = std::move(stream);
    m_format = format;
    m_failed = false;
    const int channels = format.getNumChannels();
    const double rate = std::round(format.getSampleRate());

    // The comments come before the encoder because it takes them at its creation.
    m_comments = ope_comments_create();
    if (m_comments == nullptr)
    {
        release();
        return false;
    }
    for (const auto& name : vorbisCommentNames)
    {
        if (hasProperty(name.property))
            ope_comments_add(m_comments, name.name, getProperty<std::string>(name.property, "").c_str());
    }
    const OpusEncCallbacks callbacks = {writeCallback, closeCallback};
    int error = OPE_OK;
    // Mono and stereo use mapping family 0, three to eight channels family 1 with its fixed
    // speaker order. Outside these ranges m_encoder stays null and the refusal below applies.
    if (channels >= 1 && channels <= 8 && rate >= 1.0 && rate <= 1.0e6)
        m_encoder = ope_encoder_create_callbacks(&callbacks, this, m_comments, static_cast<int>(rate), channels,
                                                 channels >= 3 ? 1 : 0, &error);
    if (m_encoder == nullptr)
    {
        release();
        setError(localization::translate("The Opus encoder cannot encode audio of this sample rate or channel count."));
        return false;
    }
    int signal = OPUS_AUTO;
    switch (intSetting(signalTypeProperty, automaticSignal))
    {
    case voiceSignal:
        signal = OPUS_SIGNAL_VOICE;
        break;
    case musicSignal:
        signal = OPUS_SIGNAL_MUSIC;
        break;
    default:
        break;
    }
    // Out-of-range settings are refused one by one; libopus keeps its own value for those, and
    // the user hears which were not used.
    m_refusedSettings.clear();
    // Keeps the untranslated name of a refused setting; getWarnings translates it when it builds
    // the message.
    const auto use = [this](int result, const char* setting)
    {
        if (result != OPE_OK)
            m_refusedSettings.push_back(setting);
    };
    ope_encoder_ctl(m_encoder, OPUS_SET_APPLICATION(OPUS_APPLICATION_AUDIO));
    use(ope_encoder_ctl(m_encoder, OPUS_SET_COMPLEXITY(intSetting(complexityProperty, 10))), "complexity");
    use(ope_encoder_ctl(m_encoder, OPUS_SET_VBR(intSetting(vbrProperty, 1) != 0 ? 1 : 0)), "variable bit rate");
    // Widened before multiplying, since a large setting would overflow an int. The default 128
    // gives 131072 bits per second.
    const long long bitRate = static_cast<long long>(intSetting(bitRateProperty, 128)) * 1024;
    // A rate that is not positive or does not fit an int is counted as refused without asking the
    // library.
    use(bitRate > 0 && bitRate <= 0x7FFFFFFF ? ope_encoder_ctl(m_encoder, OPUS_SET_BITRATE(static_cast<int>(bitRate)))
                                             : OPE_BAD_ARG,
        "bit rate");
    use(ope_encoder_ctl(m_encoder, OPUS_SET_LSB_DEPTH(intSetting(bitDepthProperty, 24))), "bit depth");
    ope_encoder_ctl(m_encoder, OPUS_SET_SIGNAL(signal));
    m_open = true;
    return true;
}

int OggOpusEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumSamples();
    const int channels = m_format.getNumChannels();
    if (!m_open || m_failed || block.getNumChannels() != channels || frames <= 0)
        return 0;
    detectClipping(block);
    const size_t needed = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    // The buffer only grows, so later blocks of the same size or smaller need no new allocation.
    if (m_interleaved.size() < needed)
        m_interleaved.resize(needed);
    const int* order = vorbisToProgramChannels(channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = block.getReadPointer(order != nullptr ? order[c] : c);
        // Channel c starts at offset c and advances by the channel count: in stereo, frame 3 of
        // channel 1 lands at index 7.
        float* out = m_interleaved.data() + c;
        for (int i = 0; i < frames; ++i)
            out[static_cast<size_t>(i) * static_cast<size_t>(channels)] = in[i];
    }
    // The callback may have failed during this call, so m_failed is checked even when the library
    // reports success.
    if (ope_encoder_write_float(m_encoder, m_interleaved.data(), frames) != OPE_OK || m_failed)
    {
        m_failed = true;
        return 0;
    }
    return frames;
}

bool OggOpusEncoder::finishStream()
{
    m_open = false;
    // Draining encodes what is still held and writes it through the callback, which can set
    // m_failed; hence the second check below.
    const bool drained = !m_failed && ope_encoder_drain(m_encoder) == OPE_OK;
    return drained && !m_failed;
}

bool OggOpusEncoder::closeEncoder()
{
    return closeWith(
        m_open, [this] { return finishStream(); }, [this] { release(); });
}

void OggOpusEncoder::abandon()
{
    // Without a drain, audio the encoder still holds is not encoded.
    m_open = false;
    release();
    BaseAudioEncoder::abandon();
}

void OggOpusEncoder::release()
{
    // The encoder goes before the stream is let go, because its callbacks use m_stream.
    if (m_encoder != nullptr)
        ope_encoder_destroy(m_encoder);
    if (m_comments != nullptr)
        ope_comments_destroy(m_comments);
    m_encoder = nullptr;
    m_comments = nullptr;
    m_open = false;
    m_stream.reset();
}

void OggOpusEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    for (const char* setting : m_refusedSettings)
        warnings.push_back(replaced(
            localization::translate("The Opus encoder cannot use the #SETTING# setting; it used its own value."),
            "#SETTING#", localization::translate(setting)));
    // Each refusal is reported once. The list outlives release, so the warnings can still be
    // fetched after closing.
    m_refusedSettings.clear();
    addUnstoredMetadataWarnings(warnings, true);
    addAnchorsWarning(warnings);
}
} // namespace velmor::files
