/*
 * Connects the phono filter to the preset system and to its panel. Lists of signals go through
 * processSingleInput, which gets this object and so reaches the filter's own process.
 */
#include "processors/filters/PhonoFilterProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/filters/PhonoFilterUI.h"

namespace velmor::audio
{
PhonoFilterProcessor::PhonoFilterProcessor()
{
    initializePresetHandling(this);
}

PhonoFilterProcessor::~PhonoFilterProcessor() = default;

void PhonoFilterProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::shared_ptr<ProcessorUI> PhonoFilterProcessor::createUserInterface()
{
    return std::make_shared<PhonoFilterUI>(this);
}
} // namespace velmor::audio
