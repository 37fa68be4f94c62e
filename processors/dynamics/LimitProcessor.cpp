/*
 * Hooks the limiter up to its preset handling when it is built, and makes its panel on request.
 */
#include "processors/dynamics/LimitProcessor.h"

#include "processors/dynamics/LimitUI.h"

namespace velmor::audio
{
LimitProcessor::LimitProcessor()
{
    initializePresetHandling(this);
}

LimitProcessor::~LimitProcessor() = default;

std::shared_ptr<ProcessorUI> LimitProcessor::createUserInterface()
{
    return std::make_shared<LimitUI>(this);
}
} // namespace velmor::audio
