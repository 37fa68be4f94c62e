#pragma once

#include "dsp/processor/ProcessorRegistry.h"

#include <memory>

namespace zelvane::test
{
/** The restoration processors, for the conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> restorationRegistry();
} // namespace zelvane::test
