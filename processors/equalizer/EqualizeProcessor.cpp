/*
 * Runs the FIR equalizer on one input signal and, once a block is filtered, hands both the
 * unfiltered and the filtered block to the analyzer from which the panel draws its spectra.
 */
#include "processors/equalizer/EqualizeProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/equalizer/EqualizeUI.h"

namespace velmor::audio
{
EqualizeProcessor::EqualizeProcessor()
{
    initializePresetHandling(this);
}

EqualizeProcessor::~EqualizeProcessor() = default;

void EqualizeProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}
bool EqualizeProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The analyzer takes the new format only after the equalizer has accepted it; on a refusal its
    // rings stay as they were.
    if (!FirEqualizer::setFormat(input, output))
        return false;
    m_analyzer.setFormat(input.getNumChannels(), input.getSampleRate());
    return true;
}

Signal32 EqualizeProcessor::process(const Signal32& input, bool bypass)
{
    Signal32 output = FirEqualizer::process(input, bypass);
    // Pushed after filtering, since either slot may ask for the input or for the output.
    m_analyzer.push(input, output, static_cast<int>(getParameterValue(analyzerMode1Id)),
                    static_cast<int>(getParameterValue(analyzerMode2Id)));
    return output;
}

std::shared_ptr<ProcessorUI> EqualizeProcessor::createUserInterface()
{
    return std::make_shared<EqualizeUI>(this);
}
} // namespace velmor::audio
