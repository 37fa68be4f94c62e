/*
 * Runs the FIR equalizer fixed to minimum phase and feeds its panel's spectrum display. Both
 * process forms end in the single-block one, which filters and then pushes the block before and
 * after to the analyzer, whose format setFormat sets.
 */
#include "processors/equalizer/EqualizeLightProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/equalizer/EqualizeLightUI.h"

namespace velmor::audio
{
EqualizeLightProcessor::EqualizeLightProcessor()
{
    // Before the entry goes: the core keeps reading the object, so it must hold minimum phase.
    setParameterValue(phaseModeId, static_cast<float>(minimumPhase), nullptr, true);
    makeParameterAbsent(phaseModeId);
    makeParameterAbsent(latencyId);
    initializePresetHandling(this);
}

EqualizeLightProcessor::~EqualizeLightProcessor() = default;

void EqualizeLightProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}
bool EqualizeLightProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // A format the equalizer refuses leaves the analyzer as it was.
    if (!FirEqualizer::setFormat(input, output))
        return false;
    m_analyzer.setFormat(input.getNumChannels(), input.getSampleRate());
    return true;
}

Signal32 EqualizeLightProcessor::process(const Signal32& input, bool bypass)
{
    Signal32 output = FirEqualizer::process(input, bypass);
    // Runs for bypassed blocks as well; the two mode parameters are read anew for each block.
    m_analyzer.push(input, output, static_cast<int>(getParameterValue(analyzerMode1Id)),
                    static_cast<int>(getParameterValue(analyzerMode2Id)));
    return output;
}

std::shared_ptr<ProcessorUI> EqualizeLightProcessor::createUserInterface()
{
    return std::make_shared<EqualizeLightUI>(this);
}
} // namespace velmor::audio
