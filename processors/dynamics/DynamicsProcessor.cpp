#include "processors/dynamics/DynamicsProcessor.h"

namespace velmor::audio
{
DynamicsProcessor::DynamicsProcessor() = default;

DynamicsProcessor::~DynamicsProcessor() = default;
} // namespace velmor::audio
