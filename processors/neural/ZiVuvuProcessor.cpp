/*
 * Supplies the base's model file name and control flag before initializing presets.
 */
#include "processors/neural/ZiVuvuProcessor.h"

namespace velmor::audio
{
ZiVuvuProcessor::ZiVuvuProcessor() : BaseRNAProcessor(modelFileName, invertControl)
{
    initializePresetHandling(this);
}

ZiVuvuProcessor::~ZiVuvuProcessor() = default;
} // namespace velmor::audio
