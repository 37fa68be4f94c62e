#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The buzz remover. */
class ZaRazaProcessor : public OneModelProcessor<processorTypeIndex("ZaRazaProcessor")>
{
};
} // namespace velmor::audio
