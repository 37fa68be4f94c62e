/*
 * Builds float, int and bool parameters on the heap and passes each through one helper that
 * registers it and then stores it. The returned reference holds for as long as this object lives,
 * because the vector stores pointers and its growth moves no parameter.
 */
#include "dsp/processor/OwnedParameters.h"

#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"

namespace velmor::audio
{
ProcessorParameter& OwnedParameters::own(std::unique_ptr<ProcessorParameter> parameter)
{
    // Registration has to come before the move: afterwards the local pointer is null and the
    // callback would receive nothing.
    m_register(parameter.get());
    m_parameters.push_back(std::move(parameter));
    return *m_parameters.back();
}

ProcessorParameter& OwnedParameters::addFloat(const std::string& name, const std::string& unit, float minimum,
                                              float maximum, float defaultValue, int decimals, int scale)
{
    auto parameter = std::make_unique<TypedProcessorParameter<float>>();
    parameter->initialize(name, unit, minimum, maximum, defaultValue, decimals, scale);
    return own(std::move(parameter));
}

ProcessorParameter& OwnedParameters::addInt(const std::string& name, const std::string& unit, int minimum, int maximum,
                                            int defaultValue)
{
    auto parameter = std::make_unique<TypedProcessorParameter<int>>();
    // The 0 is the number of decimal places, so whole numbers show no fraction.
    parameter->initialize(name, unit, minimum, maximum, defaultValue, 0);
    return own(std::move(parameter));
}

ProcessorParameter& OwnedParameters::addBool(const std::string& name, bool defaultValue)
{
    auto parameter = std::make_unique<BoolProcessorParameter>();
    parameter->initialize(name, "", defaultValue);
    return own(std::move(parameter));
}
} // namespace velmor::audio
