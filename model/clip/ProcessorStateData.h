#pragma once

#include "core/streams/MemoryStream.h"
#include "core/ubf/UUID.h"
#include "dsp/processor/ProcessorParameter.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
class BaseAudioProcessor;

/** A processor's identity, saved state and parameter values at one moment, kept in the command
    information of an undo step. */
class ProcessorStateData
{
public:
    /** One parameter: its description, its value and the value as the processor shows it. */
    class ParameterData : public ParameterDescription
    {
    public:
        ParameterData() = default;
        ParameterData(const ParameterDescription& description, float value, const std::string& text);

        float m_value = 0.0f;
        std::string m_text;
    };

    ProcessorStateData() = default;
    explicit ProcessorStateData(const std::shared_ptr<BaseAudioProcessor>& processor);

    UUID m_processorId;
    std::string m_name;
    std::shared_ptr<files::MemoryStream> m_state;
    std::vector<ParameterData> m_parameters;
};
} // namespace velmor::audio
