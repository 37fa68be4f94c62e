/*
 * Takes a snapshot of a processor, which must not be null, by copying its parameters, saved state
 * and identity into plain fields that can be read without the processor.
 */
#include "model/clip/ProcessorStateData.h"

#include "dsp/processor/BaseAudioProcessor.h"

namespace velmor::audio
{
ProcessorStateData::ParameterData::ParameterData(const ParameterDescription& description, float value,
                                                 const std::string& text)
    : ParameterDescription(description), m_value(value), m_text(text)
{
}

ProcessorStateData::ProcessorStateData(const std::shared_ptr<BaseAudioProcessor>& processor)
{
    const int count = processor->getNumOfParameters();
    m_parameters.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        // Read once and passed on to the formatter, so the stored number and its text describe the
        // same value.
        const float value = processor->getParameterValue(i);
        m_parameters[static_cast<size_t>(i)] =
            ParameterData(processor->getParameterDescription(i), value, processor->formatParameterValue(i, value));
    }
    m_state = std::make_shared<files::MemoryStream>();
    processor->saveState(m_state);
    m_processorId = processor->getUniqueIdentifier();
    m_name = processor->getName();
}
} // namespace velmor::audio
