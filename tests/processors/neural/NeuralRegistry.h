#pragma once

#include "dsp/processor/ProcessorRegistry.h"

#include "neural/model/NeuralModel.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelvane::test
{
/** The six neural restoration processors as the factory makes them (no model is installed in
    the tests' data folder), for the conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> neuralRegistry();
/** The same six, each with a small steerable test model loaded. */
std::shared_ptr<velmor::audio::ProcessorRegistry> neuralModelRegistry();
/** The remix processor and the reference canceller as the factory makes them: the remix
    processor without its models. */
std::shared_ptr<velmor::audio::ProcessorRegistry> separationRegistry();
/** The same two, the remix processor with five small stem models, the canceller with a learnt
    response. */
std::shared_ptr<velmor::audio::ProcessorRegistry> separationModelRegistry();
/** Checks of the conformance suite that do not apply to those two, with the reason. */
std::map<velmor::UUID, std::map<std::string, std::string>> separationNotes();
/** Five small stem models that share every bin unevenly among the stems. */
std::vector<velmor::neural::NeuralModel> separationTestModels();
} // namespace zelvane::test
