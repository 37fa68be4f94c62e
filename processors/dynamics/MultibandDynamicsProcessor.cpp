#include "processors/dynamics/MultibandDynamicsProcessor.h"

namespace velmor::audio
{
MultibandDynamicsProcessor::MultibandDynamicsProcessor() = default;

MultibandDynamicsProcessor::~MultibandDynamicsProcessor() = default;
} // namespace velmor::audio
