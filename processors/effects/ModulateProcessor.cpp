/*
 * Joins the modulation algorithm to its presets and its panel; each request for a user interface
 * creates a new one.
 */
#include "processors/effects/ModulateProcessor.h"

#include "processors/effects/ModulateUI.h"

namespace velmor::audio
{
ModulateProcessor::ModulateProcessor()
{
    initializePresetHandling(this);
}

ModulateProcessor::~ModulateProcessor() = default;

std::shared_ptr<ProcessorUI> ModulateProcessor::createUserInterface()
{
    return std::make_shared<ModulateUI>(this);
}
} // namespace velmor::audio
