#pragma once

#include "dsp/processor/ProcessorRegistry.h"

#include <memory>

namespace zelvane::test
{
/** The utility processors, for the conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> utilityRegistry();
} // namespace zelvane::test
