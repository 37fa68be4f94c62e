#pragma once

#include "dsp/processor/ProcessorRegistry.h"

#include <memory>

namespace zelvane::test
{
/** The effect processors (echo, chorus, modulation, signal generator), for the conformance suite and the allocation
 * check. */
std::shared_ptr<velmor::audio::ProcessorRegistry> effectsRegistry();
} // namespace zelvane::test
