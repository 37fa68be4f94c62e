#pragma once

#include "dsp/processor/ProcessorDataElement.h"

#include <vector>

namespace velmor::audio
{
/** Added to the bases of a processor that keeps named data elements beyond its parameters;
    they travel in its saved state after the parameter values. */
class BaseCustomData
{
public:
    virtual ~BaseCustomData() = default;

    virtual void getCustomDataElements(std::vector<ProcessorDataElement>& elements) = 0;
    /** Applies the elements whose names the processor knows and ignores the others; an empty
        list changes nothing. */
    virtual void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) = 0;
};
} // namespace velmor::audio
