#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The bird-noise remover. */
class RiDodaProcessor : public OneModelProcessor<processorTypeIndex("RiDodaProcessor")>
{
};
} // namespace velmor::audio
