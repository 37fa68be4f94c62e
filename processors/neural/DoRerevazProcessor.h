#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The plosive remover. */
class DoRerevazProcessor : public OneModelProcessor<processorTypeIndex("DoRerevazProcessor")>
{
};
} // namespace velmor::audio
