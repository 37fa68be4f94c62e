#include "processors/equalizer/EqualizeProcessor.h"

#include "processors/equalizer/EqualizeUI.h"
#include "dsp/processor/SingleInputProcessing.h"

namespace velmor::audio
{
EqualizeProcessor::EqualizeProcessor() = default;

EqualizeProcessor::~EqualizeProcessor() = default;

void EqualizeProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}
std::shared_ptr<ProcessorUI> EqualizeProcessor::createUserInterface()
{
    return std::make_shared<EqualizeUI>(this);
}
} // namespace velmor::audio
