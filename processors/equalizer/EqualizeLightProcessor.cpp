#include "processors/equalizer/EqualizeLightProcessor.h"

#include "processors/equalizer/EqualizeLightUI.h"
#include "dsp/processor/SingleInputProcessing.h"

namespace velmor::audio
{
EqualizeLightProcessor::EqualizeLightProcessor()
{
    // Before the entry goes: the core keeps reading the object, so it must hold minimum phase.
    setParameterValue(phaseModeId, static_cast<float>(minimumPhase), nullptr, true);
    makeParameterAbsent(phaseModeId);
    makeParameterAbsent(latencyId);
}

EqualizeLightProcessor::~EqualizeLightProcessor() = default;

void EqualizeLightProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}
std::shared_ptr<ProcessorUI> EqualizeLightProcessor::createUserInterface()
{
    return std::make_shared<EqualizeLightUI>(this);
}
} // namespace velmor::audio
