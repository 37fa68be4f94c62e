#include "processors/dynamics/LimitProcessor.h"

namespace velmor::audio
{
LimitProcessor::LimitProcessor() = default;

LimitProcessor::~LimitProcessor() = default;
} // namespace velmor::audio
