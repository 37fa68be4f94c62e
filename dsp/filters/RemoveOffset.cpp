/*
 * Estimates each channel's mean block by block and subtracts it from the audio. The order is
 * setFormat, which sizes the offsets, then analyze over the source, then process. One recursive
 * mutex guards the offsets and the sample count, so a block is never processed with half-updated
 * means.
 */
#include "dsp/filters/RemoveOffset.h"

#include "core/localization/Translator.h"

#include <algorithm>

namespace velmor::audio
{
bool RemoveOffset::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const bool accepted = BaseAudioProcessor::setFormat(input, output);
    // reset takes the same mutex again, which works only because it is recursive.
    if (accepted)
        reset();
    return accepted;
}

ProcessingInfo RemoveOffset::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::needsAnalysis;
    info.length = -1;
    return info;
}

void RemoveOffset::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // resize keeps existing values and gives added channels 0, which process skips.
    m_offsets.resize(static_cast<size_t>(std::max(0, m_inputFormat.getNumChannels())), 0.0);
    m_analysedSamples = 0;
}

bool RemoveOffset::analyze(const Signal32& input, bool)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int n = input.getNumSamples();
    // Leaving here keeps the division below from being 0 / 0 on a fresh count.
    if (n <= 0)
        return true;
    const int channels = std::min(input.getNumChannels(), static_cast<int>(m_offsets.size()));
    const double before = static_cast<double>(m_analysedSamples);
    const double after = before + n;
    for (int c = 0; c < channels; ++c)
    {
        // Summed in double: a long block of small values would lose its tail in float.
        double sum = 0.0;
        const float* x = input.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            sum += x[i];
        auto& offset = m_offsets[static_cast<size_t>(c)];
        // A mean of 0.5 over 100 samples, then 50 samples summing to 10, gives (50 + 10) / 150 =
        // 0.4. After a reset before is 0, so the old offset drops out.
        offset = (offset * before + sum) / after;
    }
    m_analysedSamples += n;
    return true;
}

Signal32 RemoveOffset::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (bypass)
        return input;
    Signal32 output = input;
    // Channels beyond the learnt offsets stay as copied from the input.
    const int channels = std::min(input.getNumChannels(), static_cast<int>(m_offsets.size()));
    const int n = input.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        const auto offset = static_cast<float>(m_offsets[static_cast<size_t>(c)]);
        if (offset == 0.0f)
            continue;
        float* y = output.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            y[i] -= offset;
    }
    return output;
}

std::string RemoveOffset::getName() const
{
    return localization::translate("Remove DC Offset");
}

std::vector<double> RemoveOffset::getOffsets() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_offsets;
}
} // namespace velmor::audio
