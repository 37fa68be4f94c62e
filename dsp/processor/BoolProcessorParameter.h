#pragma once

#include "dsp/processor/TypedProcessorParameter.h"

#include <string>

namespace velmor::audio
{
/** An on/off parameter labelled with the translated "Off" and "On". */
class BoolProcessorParameter : public TypedProcessorParameter<bool>
{
public:
    using TypedProcessorParameter<bool>::initialize;

    void initialize(const std::string& name, const std::string& unit, bool defaultValue);
};
} // namespace velmor::audio
