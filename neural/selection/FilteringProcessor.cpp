/*
 * Splits a stream into the part inside a time-frequency mask and the rest, sends the inside part
 * through another processor and mixes the two again. The signal overload of process feeds the base
 * class, which hands each frame to the spectrum overload and returns the resynthesised inside
 * part. Three queues hold the input, the inside part and its processed form until equal stretches
 * of all three can be combined. Formats must be set before streaming, since they fix frame size,
 * hop and mask; reset then empties the queues and reads how many processed samples to drop.
 */
#include "neural/selection/FilteringProcessor.h"

#include "neural/selection/TimeFrequencyMask.h"

#include <algorithm>
#include <limits>

namespace velmor::audio
{
FilteringProcessor::FilteringProcessor()
{
    m_lowLatencyWindow = false;

    m_dryGain.initialize("Dry Gain", "Linear", 0.0f, std::numeric_limits<float>::max(), 0.0f, 2);
    m_processedGain.initialize("Processed Gain", "Linear", 0.0f, std::numeric_limits<float>::max(), 1.0f, 2);
    m_frequencyScale.initialize("FrequencyScale", "", {"Mel", "Logarithmic", "Linear", "Bark"}, FrequencyScale::Linear);
    // The scale is chosen by the editor's own control; the parameter shows no labels.
    m_frequencyScale.m_formatter = nullptr;

    addParameter(&m_dryGain);
    addParameter(&m_processedGain);
    addParameter(&m_frequencyScale);
}

FilteringProcessor::~FilteringProcessor() = default;

bool FilteringProcessor::hasUsableInputFormat() const
{
    return m_inputFormat.getNumChannels() > 0 && m_inputFormat.getSampleRate() > 0.0;
}

void FilteringProcessor::rebuildMask()
{
    // Without a format there is nothing to size the mask with, and an earlier mask stays.
    // setFormat calls this again.
    if (!hasUsableInputFormat())
        return;
    m_mask = std::make_unique<TimeFrequencyMask>(m_geometry, m_inputFormat, m_frequencyScale.getValue(),
                                                 m_frameSize / 2 + 1, m_hopSize);
}

bool FilteringProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (m_inputFormat.getNumChannels() != m_outputFormat.getNumChannels() ||
        m_inputFormat.getSampleRate() != m_outputFormat.getSampleRate())
        return false;

    if (m_regionProcessor != nullptr)
        m_regionProcessor->setFormat(m_inputFormat, m_outputFormat);

    // A frame lasts about 1/25 s: at 48000 Hz the quotient is 1920 and the nearest power of two
    // 2048, which gives a hop of 512 and a mask of 1025 bins. The frames come first because
    // rebuildMask reads m_frameSize and m_hopSize.
    const int frameSize = nearestPowerOfTwo(static_cast<int>(m_inputFormat.getSampleRate() / 25.0));
    configureFrames(frameSize, frameSize / 4);
    rebuildMask();
    reset();
    return true;
}

void FilteringProcessor::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseSpectralProcessor::flush();
    // The queues are emptied together, because process pairs their samples purely by order; one
    // left filled would shift its part against the others.
    m_dryQueue.clear();
    m_selectionQueue.clear();
    m_processedQueue.clear();
    m_regionLatency = m_regionProcessor != nullptr ? m_regionProcessor->getProcessingInfo().latency : 0;
}

void FilteringProcessor::setProcessingPosition(int64_t position)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_position = position;
    }
    if (m_regionProcessor != nullptr)
        m_regionProcessor->setProcessingPosition(position);
}

void FilteringProcessor::setFilterGeometry(const TimeFrequencyGeometry& geometry)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_geometry = geometry;
    rebuildMask();
}

void FilteringProcessor::setRegionProcessor(std::shared_ptr<BaseAudioProcessor> processor)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_regionProcessor = std::move(processor);
    const auto usable = [](const AudioFormat& f) { return f.getNumChannels() > 0 && f.getSampleRate() > 0.0; };
    if (m_regionProcessor != nullptr && usable(m_inputFormat) && usable(m_outputFormat))
        m_regionProcessor->setFormat(m_inputFormat, m_outputFormat);
}

std::vector<ComplexSignal32> FilteringProcessor::process(const ComplexSignal32& spectrum, const Signal32&, bool)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ComplexSignal32 inside(spectrum.getNumChannels(), spectrum.getNumSamples(), {0.0f, 0.0f});
    // Without a mask the inside part stays zero, so the whole input counts as outside and reaches
    // the output through the dry gain. The same holds for channels or bins that the mask lacks.
    if (m_mask != nullptr)
    {
        const Signal32 weights = m_mask->getBinMask(m_position);
        const int channels = std::min(spectrum.getNumChannels(), weights.getNumChannels());
        const int bins = std::min(spectrum.getNumSamples(), weights.getNumSamples());
        for (int c = 0; c < channels; ++c)
        {
            const auto* x = spectrum.getReadPointer(c);
            const float* w = weights.getReadPointer(c);
            auto* y = inside.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
                y[k] = x[k] * w[k];
        }
    }
    // Moves on with or without a mask, so the next lookup matches the next frame.
    m_position += m_hopSize;
    return {inside};
}

Signal32 FilteringProcessor::process(const Signal32& input, bool bypass)
{
    // The scale is polled before the loop below polls all parameters, because here the answer
    // matters: a new scale needs a new mask.
    if (m_frequencyScale.fetchChanged() && hasUsableInputFormat())
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        rebuildMask();
    }
    for (auto* parameter : getParameters())
        if (parameter != nullptr)
            parameter->fetchChanged();

    m_dryQueue.add(input);
    const Signal32 selection = BaseSpectralProcessor::process(input, false);
    if (selection.getNumSamples() > 0)
    {
        m_selectionQueue.add(selection);
        m_processedQueue.add(m_regionProcessor != nullptr ? m_regionProcessor->process(selection, bypass) : selection);
    }

    // Drops the region processor's delay from the front of its output, over several calls if need
    // be: with a latency of 1000 and 600 samples queued, 600 go now and 400 remain for later.
    if (m_regionLatency > 0)
    {
        const auto n = static_cast<int>(std::min<int64_t>(m_regionLatency, m_processedQueue.getNumSamples()));
        m_processedQueue.skip(n);
        m_regionLatency -= n;
    }

    // The queues fill at different times, so the shortest length is taken: 4096 dry, 2048 selected
    // and 1536 processed samples give 1536, and the rest waits.
    const auto available =
        std::min({m_dryQueue.getNumSamples(), m_selectionQueue.getNumSamples(), m_processedQueue.getNumSamples()});
    if (available < 1)
        return Signal32::empty;

    const int n = static_cast<int>(available);
    const Signal32 dry = m_dryQueue.get(n);
    const Signal32 inside = m_selectionQueue.get(n);
    const Signal32 processed = m_processedQueue.get(n);
    const float dryGain = m_dryGain.getValue();
    const float processedGain = m_processedGain.getValue();

    // Channel by channel, so that a region processor returning fewer channels leaves silence
    // rather than being read past its end.
    Signal32 output(dry.getNumChannels(), n, 0.0f);
    // With both gains at 1, d = 0.5, e = 0.2 and p = 0.1 give 0.3 + 0.1 = 0.4.
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        float* out = output.getWritePointer(c);
        const float* d = dry.getReadPointer(c);
        if (c < inside.getNumChannels())
        {
            const float* e = inside.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                out[i] = dryGain * (d[i] - e[i]);
        }
        else
        {
            for (int i = 0; i < n; ++i)
                out[i] = dryGain * d[i];
        }
        if (c < processed.getNumChannels())
        {
            const float* p = processed.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                out[i] += processedGain * p[i];
        }
    }
    return output;
}
} // namespace velmor::audio
