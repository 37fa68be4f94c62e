#pragma once

#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/ChannelFormatConversion.h"

#include <mutex>

namespace velmor::audio
{
/** Converts sample rate and speaker layout, resampling whichever side has fewer channels.

    Parameters 1 to 4 are the resampler's filter and interpolation settings; the pitch scale is
    not offered. Only the resampler holds samples back: its look-ahead is the reported delay
    whenever the rates differ, and reset and flush drop what it holds. The resampler runs at
    high quality: every conversion the system makes itself goes through here.
*/
class AudioFormatConversion : public BaseAudioProcessor
{
public:
    AudioFormatConversion();

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    void getParameterRange(int index, float& minimum, float& maximum) const override;
    float getParameterValue(int index) const override;
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    void flush() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;

private:
    static void requireStageParameter(int index);

    mutable std::recursive_mutex m_mutex;
    SampleRateConversion m_sampleRateStage;
    ChannelFormatConversion m_channelStage;
};
} // namespace velmor::audio
