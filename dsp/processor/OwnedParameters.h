#pragma once

#include "dsp/processor/ProcessorParameter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** The parameters a processor creates for itself: owned here and registered with the processor
    in the order added, so that the order gives the parameter ids. */
class OwnedParameters
{
public:
    using Register = std::function<void(ProcessorParameter*)>;

    explicit OwnedParameters(Register registerParameter) : m_register(std::move(registerParameter)) {}
    OwnedParameters(const OwnedParameters&) = delete;
    OwnedParameters& operator=(const OwnedParameters&) = delete;

    ProcessorParameter& addFloat(const std::string& name, const std::string& unit, float minimum, float maximum,
                                 float defaultValue, int decimals, int scale = 0);
    ProcessorParameter& addInt(const std::string& name, const std::string& unit, int minimum, int maximum,
                               int defaultValue);
    /** Labelled "Off" and "On". */
    ProcessorParameter& addBool(const std::string& name, bool defaultValue);

private:
    ProcessorParameter& own(std::unique_ptr<ProcessorParameter> parameter);

    Register m_register;
    std::vector<std::unique_ptr<ProcessorParameter>> m_parameters;
};
} // namespace velmor::audio
