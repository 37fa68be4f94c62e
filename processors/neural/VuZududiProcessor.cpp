/*
 * Gives the base its model file name and control flag, then initializes preset handling.
 */
#include "processors/neural/VuZududiProcessor.h"

namespace velmor::audio
{
VuZududiProcessor::VuZududiProcessor() : BaseRNAProcessor(modelFileName, invertControl)
{
    initializePresetHandling(this);
}

VuZududiProcessor::~VuZududiProcessor() = default;
} // namespace velmor::audio
