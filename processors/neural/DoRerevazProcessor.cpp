/*
 * Constructs a processor that leaves model loading to BaseRNAProcessor, then initializes preset
 * handling.
 */
#include "processors/neural/DoRerevazProcessor.h"

namespace velmor::audio
{
DoRerevazProcessor::DoRerevazProcessor() : BaseRNAProcessor(modelFileName, invertControl)
{
    initializePresetHandling(this);
}

DoRerevazProcessor::~DoRerevazProcessor() = default;
} // namespace velmor::audio
