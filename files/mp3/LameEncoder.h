#pragma once

#include "dsp/signal/AudioFormat.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/metadata/ID3TagWriter.h"

#include <array>
#include <memory>
#include <vector>

struct lame_global_struct;

namespace velmor::files
{
/** Writes MP3 through LAME: an ID3v2.3 tag, the LAME tag frame (encoder delay, padding and
    length, so that readers find the exact length), the audio frames and an ID3v1 tag.
    Settings: bit rate in kbit/s (0), bit-rate mode (1), stereo mode (2, an MPEG_mode) and
    variable-rate quality (3, 0 best to 9 smallest). Mono or stereo only.

    closeEncoder flushes LAME, appends the ID3v1 tag and writes the tag frame in place; it
    reports false when LAME or the stream failed at any point. */
class LameEncoder : public BaseAudioEncoder
{
public:
    enum PropertyIds
    {
        bitRateProperty = 0,
        bitRateModeProperty = 1,
        channelModeProperty = 2,
        vbrQualityProperty = 3
    };

    enum BitRateMode
    {
        constantBitRate = 0,
        averageBitRate = 1,
        variableBitRate = 2
    };

    LameEncoder();
    /** A caller's stream is completed, an unclosed file from createFile is dropped. */
    ~LameEncoder() override;

    /** False for other than one or two channels, a rate LAME does not take or settings LAME
        refuses; nothing is written then. */
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    /** The block's length, or 0 when LAME or the stream failed. */
    int write(const audio::Signal32& block) override;
    bool closeEncoder() override;
    void abandon() override;
    /** The base's warnings, then the anchors warning when anchors are set. */
    void getWarnings(std::list<std::string>& warnings) override;

private:
    /** Setting id as an int, whether stored as an int or as its enumeration. */
    int intSetting(int id, int fallback) const;
    bool writeBytes(int count);
    bool finishStream();
    void release();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    ID3TagWriter m_tags;
    std::vector<unsigned char> m_buffer;
    std::vector<float> m_finite[2]; // a channel's samples made finite, only when it needs it
    lame_global_struct* m_lame = nullptr;
    long long m_firstFrameOffset = 0;
    bool m_open = false;
    bool m_failed = false;
};
} // namespace velmor::files
