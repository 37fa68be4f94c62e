/*
 * Sets up preset handling when the chorus processor is built and hands out a new panel on each
 * request.
 */
#include "processors/effects/ChorvaneProcessor.h"

#include "processors/effects/ChorvaneUI.h"

namespace velmor::audio
{
ChorvaneProcessor::ChorvaneProcessor()
{
    initializePresetHandling(this);
}

ChorvaneProcessor::~ChorvaneProcessor() = default;

std::shared_ptr<ProcessorUI> ChorvaneProcessor::createUserInterface()
{
    return std::make_shared<ChorvaneUI>(this);
}
} // namespace velmor::audio
