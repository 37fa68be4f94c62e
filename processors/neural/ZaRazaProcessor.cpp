/*
 * Constructs the base with a model file name and control flag, then presets.
 */
#include "processors/neural/ZaRazaProcessor.h"

namespace velmor::audio
{
ZaRazaProcessor::ZaRazaProcessor() : BaseRNAProcessor(modelFileName, invertControl)
{
    initializePresetHandling(this);
}

ZaRazaProcessor::~ZaRazaProcessor() = default;
} // namespace velmor::audio
