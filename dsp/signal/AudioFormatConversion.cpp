/*
 * Chains a resampling stage and a channel-mixing stage behind one processor interface. Setting the
 * format picks the order of the stages from the two channel counts and gives both a shared
 * intermediate format; processing repeats that choice for every block and skips a stage that has
 * nothing to change. Parameter calls go to the resampler after an index check. One recursive mutex
 * keeps format changes, resets, flushes and processing apart.
 */
#include "dsp/signal/AudioFormatConversion.h"

#include <stdexcept>

namespace velmor::audio
{
namespace
{
AudioFormat atRate(const AudioFormat& format, double sampleRate)
{
    AudioFormat result(format);
    result.setSampleRate(sampleRate);
    return result;
}
} // namespace

AudioFormatConversion::AudioFormatConversion()
{
    m_sampleRateStage.setQuality(SampleRateConversion::Quality::high);
}

std::string AudioFormatConversion::getName() const
{
    return "Audio format converter";
}

bool AudioFormatConversion::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    // The intermediate format always gives the channel stage equal rates on both sides, without
    // which it builds no matrix. For 2 channels at 44100 going to 6 at 48000 it is 6 channels at
    // 44100. Equal channel counts take the second branch.
    if (input.getNumChannels() < output.getNumChannels())
    {
        // Remap first, straight into the output layout, then resample the result.
        const AudioFormat intermediate = atRate(output, input.getSampleRate());
        m_channelStage.setFormat(input, intermediate);
        m_sampleRateStage.setFormat(intermediate, output);
    }
    else
    {
        const AudioFormat intermediate = atRate(input, output.getSampleRate());
        m_sampleRateStage.setFormat(input, intermediate);
        m_channelStage.setFormat(intermediate, output);
    }
    reset();
    return true;
}

ProcessingInfo AudioFormatConversion::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ProcessingInfo info;
    // With equal rates the resampler is never run, so its delay and length ratio are left out and
    // the defaults stand.
    if (m_inputFormat.getSampleRate() != m_outputFormat.getSampleRate())
    {
        const ProcessingInfo stage = m_sampleRateStage.getProcessingInfo();
        info.processingDelay = stage.processingDelay;
        info.lengthRatio = stage.lengthRatio;
    }
    return info;
}

void AudioFormatConversion::requireStageParameter(int index)
{
    // Throws for an index outside the resampler's filter and interpolation settings, before the
    // stage sees it.
    if (index < SampleRateConversion::filterLengthIndex || index > SampleRateConversion::linearInterpolationIndex)
        throw std::out_of_range("Parameter index");
}

void AudioFormatConversion::getParameterRange(int index, float& minimum, float& maximum) const
{
    requireStageParameter(index);
    m_sampleRateStage.getParameterRange(index, minimum, maximum);
}

float AudioFormatConversion::getParameterValue(int index) const
{
    requireStageParameter(index);
    return m_sampleRateStage.getParameterValue(index);
}

void AudioFormatConversion::setParameterValue(int index, float value, void* sender, bool notify)
{
    requireStageParameter(index);
    m_sampleRateStage.setParameterValue(index, value, sender, notify);
}

void AudioFormatConversion::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The channel stage computes each block from its matrix alone, so it has no history to clear.
    m_sampleRateStage.reset();
}

void AudioFormatConversion::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sampleRateStage.flush();
}

Signal32 AudioFormatConversion::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool sameRate = m_inputFormat.getSampleRate() == m_outputFormat.getSampleRate();
    const bool sameLayout = m_inputFormat.getSpeakers() == m_outputFormat.getSpeakers();
    // At equal rates the intermediate format equals one of the outer ones, so the channel stage
    // was set up from input straight to output whichever branch setFormat took.
    if (sameRate)
        return sameLayout ? input : m_channelStage.process(input, bypass);
    // This test must stay the same as the one in setFormat, or blocks would reach the stages in an
    // order they were not set up for. Fewer input channels already means different layouts, so no
    // layout check is needed here.
    if (m_inputFormat.getNumChannels() < m_outputFormat.getNumChannels())
        return m_sampleRateStage.process(m_channelStage.process(input, bypass), bypass);
    const Signal32 resampled = m_sampleRateStage.process(input, bypass);
    return sameLayout ? resampled : m_channelStage.process(resampled, bypass);
}
} // namespace velmor::audio
