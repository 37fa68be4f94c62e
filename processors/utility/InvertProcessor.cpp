/*
 * Flips the sign of each sample by multiplying it by -1, so 0.25 becomes -0.25. The overload for
 * lists of signals goes through processSingleInput with this processor, and a bypassed block
 * returns before the output buffer is touched.
 */
#include "processors/utility/InvertProcessor.h"

#include "core/localization/Translator.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "dsp/signal/VectorOperations.h"

namespace velmor::audio
{
InvertProcessor::InvertProcessor() = default;

InvertProcessor::~InvertProcessor() = default;

Signal32 InvertProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    const int channels = input.getNumChannels();
    const int length = input.getNumSamples();
    // Sized before the loop, which writes length samples to each channel.
    m_output.ensureDimensions(channels, length);
    for (int c = 0; c < channels; ++c)
        vo::constantMultiply(input.getReadPointer(c), -1.0f, m_output.getWritePointer(c), length);
    return m_output;
}

void InvertProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::string InvertProcessor::getName() const
{
    return localization::translate("Invert");
}
} // namespace velmor::audio
