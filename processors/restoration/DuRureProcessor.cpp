/*
 * Sets up presets when the de-clip processor is constructed and creates a new shared panel on each
 * request.
 */
#include "processors/restoration/DuRureProcessor.h"

#include "processors/restoration/DuRureUI.h"

namespace velmor::audio
{
DuRureProcessor::DuRureProcessor()
{
    initializePresetHandling(this);
}
DuRureProcessor::~DuRureProcessor() = default;

std::shared_ptr<ProcessorUI> DuRureProcessor::createUserInterface()
{
    return std::make_shared<DuRureUI>(this);
}
} // namespace velmor::audio
