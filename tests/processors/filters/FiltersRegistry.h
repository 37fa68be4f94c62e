#pragma once

#include "dsp/processor/ProcessorRegistry.h"

#include <memory>

namespace zelvane::test
{
/** The filter processors (phono filter, phase rotation), for the conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> filtersRegistry();
} // namespace zelvane::test
