/*
 * Wraps the pitch shifter as a processor with presets, a fixed name and its own panel.
 */
#include "processors/pitch/HarmonizeProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/pitch/HarmonizeUI.h"

namespace velmor::audio
{
HarmonizeProcessor::HarmonizeProcessor()
{
    initializePresetHandling(this);
}
HarmonizeProcessor::~HarmonizeProcessor() = default;

// Both signal lists and the bypass flag go unchanged to the shared helper, which is also given
// this object.
void HarmonizeProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::string HarmonizeProcessor::getName() const
{
    // A type name, the same in every language.
    return "Harmonize";
}

std::shared_ptr<ProcessorUI> HarmonizeProcessor::createUserInterface()
{
    return std::make_shared<HarmonizeUI>(this);
}
} // namespace velmor::audio
