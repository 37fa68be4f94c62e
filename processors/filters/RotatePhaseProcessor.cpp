/*
 * Connects the phase rotator to the preset system and to its panel. Lists of signals go through
 * processSingleInput, which gets this object and so reaches the rotator's own process.
 */
#include "processors/filters/RotatePhaseProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/filters/RotatePhaseUI.h"

namespace velmor::audio
{
RotatePhaseProcessor::RotatePhaseProcessor()
{
    initializePresetHandling(this);
}

RotatePhaseProcessor::~RotatePhaseProcessor() = default;

void RotatePhaseProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::shared_ptr<ProcessorUI> RotatePhaseProcessor::createUserInterface()
{
    return std::make_shared<RotatePhaseUI>(this);
}
} // namespace velmor::audio
