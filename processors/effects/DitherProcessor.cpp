/*
 * Sets up preset handling when the dither processor is built and makes a new DitherUI for each
 * createUserInterface() call.
 */
#include "processors/effects/DitherProcessor.h"

#include "processors/effects/DitherUI.h"

namespace velmor::audio
{
DitherProcessor::DitherProcessor()
{
    initializePresetHandling(this);
}

DitherProcessor::~DitherProcessor() = default;

std::shared_ptr<ProcessorUI> DitherProcessor::createUserInterface()
{
    return std::make_shared<DitherUI>(this);
}
} // namespace velmor::audio
