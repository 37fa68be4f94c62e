#pragma once

#include "dsp/signal/AudioFormat.h"
#include "files/codec/BaseAudioEncoder.h"

#include <memory>
#include <vector>

struct OggOpusComments;
struct OggOpusEnc;

namespace velmor::files
{
/** Writes Ogg Opus through libopusenc, which converts any input rate to 48 kHz, with the text
    metadata as comments. Settings: complexity (0), bit rate in units of 1024 bit/s (1),
    variable rate (2), significant input bits (3) and the signal type hint (4). Three or more
    channels use mapping family 1 in the stream's channel order (see VorbisChannelOrder).

    closeEncoder drains libopusenc and reports false when it or the stream failed. */
class OggOpusEncoder : public BaseAudioEncoder
{
public:
    enum PropertyIds
    {
        complexityProperty = 0,
        bitRateProperty = 1,
        vbrProperty = 2,
        bitDepthProperty = 3,
        signalTypeProperty = 4
    };

    enum SignalType
    {
        automaticSignal = 0,
        voiceSignal = 1,
        musicSignal = 2
    };

    OggOpusEncoder();
    /** A caller's stream is completed, an unclosed file from createFile is dropped. */
    ~OggOpusEncoder() override;

    /** False when libopusenc refuses the rate, channel count or mapping; getError() then says
        why. */
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    /** The block's length, or 0 when libopusenc or the stream failed. */
    int write(const audio::Signal32& block) override;
    bool closeEncoder() override;
    void abandon() override;
    /** The base's warnings, then those about ACID data, pictures and anchors. */
    void getWarnings(std::list<std::string>& warnings) override;

private:
    static int writeCallback(void* user, const unsigned char* data, int length);
    static int closeCallback(void* user);

    int intSetting(int id, int fallback) const;
    bool finishStream();
    void release();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    std::vector<float> m_interleaved;
    OggOpusComments* m_comments = nullptr;
    OggOpusEnc* m_encoder = nullptr;
    bool m_open = false;
    bool m_failed = false;
    std::vector<const char*> m_refusedSettings; // settings libopus did not take, for the warnings
};
} // namespace velmor::files
