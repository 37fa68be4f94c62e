/*
 * Passes a model file name and a control flag to the base, then initializes presets.
 */
#include "processors/neural/RiDodaProcessor.h"

namespace velmor::audio
{
RiDodaProcessor::RiDodaProcessor() : BaseRNAProcessor(modelFileName, invertControl)
{
    initializePresetHandling(this);
}

RiDodaProcessor::~RiDodaProcessor() = default;
} // namespace velmor::audio
