#include "processors/equalizer/EqualizeProcessor.h"

namespace velmor::audio
{
EqualizeProcessor::EqualizeProcessor() = default;

EqualizeProcessor::~EqualizeProcessor() = default;
} // namespace velmor::audio
