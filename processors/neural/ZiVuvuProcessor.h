#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The wind remover. */
class ZiVuvuProcessor : public OneModelProcessor<processorTypeIndex("ZiVuvuProcessor")>
{
};
} // namespace velmor::audio
