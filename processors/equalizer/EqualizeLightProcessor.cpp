#include "processors/equalizer/EqualizeLightProcessor.h"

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
} // namespace velmor::audio
