/*
 * Adds preset handling, a settings panel and a multi-signal entry point to the synthesiser;
 * processing goes through the shared single-input helper, which receives this object and the
 * bypass flag.
 */
#include "processors/pitch/DurivoruProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/pitch/DurivoruUI.h"

namespace velmor::audio
{
DurivoruProcessor::DurivoruProcessor()
{
    initializePresetHandling(this);
}
DurivoruProcessor::~DurivoruProcessor() = default;

void DurivoruProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::shared_ptr<ProcessorUI> DurivoruProcessor::createUserInterface()
{
    return std::make_shared<DurivoruUI>(this);
}
} // namespace velmor::audio
