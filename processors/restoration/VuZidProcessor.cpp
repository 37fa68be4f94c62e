/*
 * Sets up preset handling when the de-hum processor is built and makes a new panel on each
 * request.
 */
#include "processors/restoration/VuZidProcessor.h"

#include "processors/restoration/VuZidUI.h"

namespace velmor::audio
{
VuZidProcessor::VuZidProcessor()
{
    initializePresetHandling(this);
}
VuZidProcessor::~VuZidProcessor() = default;

std::shared_ptr<ProcessorUI> VuZidProcessor::createUserInterface()
{
    return std::make_shared<VuZidUI>(this);
}
} // namespace velmor::audio
