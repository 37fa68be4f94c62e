#include "processors/equalizer/EqualizeProcessor.h"

#include "processors/utility/SingleInputProcessing.h"

namespace velmor::audio
{
EqualizeProcessor::EqualizeProcessor() = default;

EqualizeProcessor::~EqualizeProcessor() = default;

void EqualizeProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}
} // namespace velmor::audio
