/*
 * Sets up preset handling for the processor on construction and builds a new DynamicsUI panel on
 * each request.
 */
#include "processors/dynamics/DynamicsProcessor.h"

#include "processors/dynamics/DynamicsUI.h"

namespace velmor::audio
{
DynamicsProcessor::DynamicsProcessor()
{
    initializePresetHandling(this);
}

DynamicsProcessor::~DynamicsProcessor() = default;

std::shared_ptr<ProcessorUI> DynamicsProcessor::createUserInterface()
{
    return std::make_shared<DynamicsUI>(this);
}
} // namespace velmor::audio
