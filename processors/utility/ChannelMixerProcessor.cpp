/*
 * Mixes up to ten input channels into up to ten output channels through a matrix of signed
 * weights. The percent and polarity parameters become plain factors in m_weights at construction,
 * on an accepted format and when a block finds a parameter changed, so the mixing loop reads only
 * finished weights. setFormat must accept a format before process mixes; until then, and after a
 * refusal, blocks are returned as they came in. One mutex guards the matrix, the channel counts
 * and the output buffer.
 */
#include "processors/utility/ChannelMixerProcessor.h"

#include "core/localization/Translator.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "processors/utility/ChannelMixerUI.h"

#include <algorithm>

namespace velmor::audio
{
ChannelMixerProcessor::ChannelMixerProcessor()
{
    for (int o = 0; o < maxChannels; ++o)
        for (int i = 0; i < maxChannels; ++i)
        {
            const std::string pair = "Ch" + std::to_string(i + 1) + "->Ch" + std::to_string(o + 1);
            m_levels[size_t(levelIndex(o, i))].initialize(pair + "Level", "%", 0.0f, 100.0f, i == o ? 100.0f : 0.0f, 1);
            m_inverts[size_t(levelIndex(o, i))].initialize(pair + "Invert", "", false);
        }
    // All levels are added before all switches because levelIndex and invertIndex count on that
    // order: input 3 to output 2 is level 12 and switch 112.
    for (auto& level : m_levels)
        addParameter(&level);
    for (auto& invert : m_inverts)
        addParameter(&invert);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        updateWeightMatrix();
    }
    initializePresetHandling(this);
}

ChannelMixerProcessor::~ChannelMixerProcessor() = default;

void ChannelMixerProcessor::updateWeightMatrix()
{
    // Levels and switches share one pair order, so a single index serves both; 50 % with the
    // switch on gives -0.5.
    for (size_t k = 0; k < m_weights.size(); ++k)
    {
        const float weight = m_levels[k].getValue() / 100.0f;
        m_weights[k] = m_inverts[k].getValue() ? -weight : weight;
    }
}

bool ChannelMixerProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const bool accepted = ChannelFormatConversion::setFormat(input, output);
    std::lock_guard<std::mutex> lock(m_lock);
    // Cleared first so that either refusal below leaves process passing its input through.
    m_mixing = false;
    m_formatError.clear();
    if (input.getNumChannels() > maxChannels || output.getNumChannels() > maxChannels)
    {
        m_formatError = localization::translate("The channel mixer mixes at most ten channels.");
        return false;
    }
    if (!accepted)
        return false;
    m_inputs = input.getNumChannels();
    m_outputs = output.getNumChannels();
    updateWeightMatrix();
    m_output.ensureDimensions(m_outputs, 4096);
    m_mixing = true;
    return true;
}

std::string ChannelMixerProcessor::getFormatError() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_formatError;
}

Signal32 ChannelMixerProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::mutex> lock(m_lock);
    bool changed = false;
    // fetchChanged stands left of the || so that it runs for each parameter; the other way round,
    // the first change found would keep the rest from being fetched.
    for (auto* parameter : getParameters())
        changed = parameter->fetchChanged() || changed;
    if (changed)
        updateWeightMatrix();
    if (bypass || !m_mixing || input.isEmpty())
        return input;

    const int samples = input.getNumSamples();
    // A block with fewer channels than the format adds nothing for the missing ones; surplus
    // channels are left out.
    const int inputs = std::min(input.getNumChannels(), m_inputs);
    m_output.ensureDimensions(m_outputs, samples);
    for (int o = 0; o < m_outputs; ++o)
    {
        float* destination = m_output.getWritePointer(o);
        std::fill(destination, destination + samples, 0.0f);
        for (int i = 0; i < inputs; ++i)
        {
            const float weight = m_weights[size_t(levelIndex(o, i))];
            if (weight == 0.0f)
                continue;
            const float* source = input.getReadPointer(i);
            for (int n = 0; n < samples; ++n)
                destination[n] += weight * source[n];
        }
    }
    return m_output;
}

void ChannelMixerProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::string ChannelMixerProcessor::getName() const
{
    return "Channel Mixer";
}

std::shared_ptr<ProcessorUI> ChannelMixerProcessor::createUserInterface()
{
    return std::make_shared<ChannelMixerUI>(this);
}
} // namespace velmor::audio
