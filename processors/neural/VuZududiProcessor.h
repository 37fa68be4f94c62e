#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The rustle remover. */
class VuZududiProcessor : public OneModelProcessor<processorTypeIndex("VuZududiProcessor")>
{
};
} // namespace velmor::audio
