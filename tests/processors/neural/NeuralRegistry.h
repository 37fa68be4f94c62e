#pragma once

#include "dsp/processor/ProcessorRegistry.h"

#include <memory>

namespace zelvane::test
{
/** The six neural restoration processors as the factory makes them (no model is installed in
    the tests' data folder), for the conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> neuralRegistry();
/** The same six, each with a small steerable test model loaded. */
std::shared_ptr<velmor::audio::ProcessorRegistry> neuralModelRegistry();
} // namespace zelvane::test
