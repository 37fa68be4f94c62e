/*
 * Builds the processor registries, stem models and notes that the neural test suites draw on. Each
 * registry function returns a new registry. The plain ones register their types with addProcessor,
 * while the two with models register a lambda under the processor's own m_uuid, so a processor
 * created from them arrives already loaded. The plain and the loaded variant of a pair hold the
 * same types in the same order, which lets a test run both through one loop.
 */
#include "tests/processors/neural/NeuralRegistry.h"

#include "processors/neural/DoRerevazProcessor.h"
#include "processors/neural/ExtractProcessor.h"
#include "processors/neural/ReferenceCancellerProcessor.h"
#include "processors/neural/RemixProcessor.h"
#include "processors/neural/RiDodaProcessor.h"
#include "processors/neural/VuZududiProcessor.h"
#include "processors/neural/ZaRazaProcessor.h"
#include "processors/neural/ZiVuvuProcessor.h"
#include "tests/neural/separation/SeparationTestModels.h"
#include "tests/processors/neural/NeuralTestSupport.h"

namespace zelvane::test
{
namespace
{
// T needs a static m_uuid, a default constructor and a loadModel that takes a stream. The lambda
// captures nothing, so it does not depend on the registry reference after the call.
template <typename T> void addWithModel(velmor::audio::ProcessorRegistry& registry)
{
    registry.registerType(T::m_uuid,
                          []
                          {
                              auto processor = std::make_shared<T>();
                              // The model bytes are written anew for each processor created, for
                              // two channels, with zero weights and a bias of 0.5.
                              processor->loadModel(ModelFileWriter::toStream(steerableMaskModel(2, 0.5f)), true);
                              return processor;
                          });
}
} // namespace

// The outer key is the processor's UUID, the inner key the name of the check and the value the
// reason it is left out. The remix processor has no entry.
std::map<velmor::UUID, std::map<std::string, std::string>> separationNotes()
{
    return {{velmor::audio::ReferenceCancellerProcessor::m_uuid,
             {{"bypass", "bypassed, the canceller still gives the combined channel, resynthesised, on both outputs"}}}};
}

std::vector<velmor::neural::NeuralModel> separationTestModels()
{
    // One constant per stem; they all differ, and a negative one and a zero are among them.
    return constantStemModels({1.0f, -2.0f, 0.5f, 3.0f, 0.0f});
}

// The neural processors are rows of the ProcessorConformance table twice: without their model
// (a pass-through) and with the small steerable test model.
std::shared_ptr<velmor::audio::ProcessorRegistry> neuralRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::RiDodaProcessor>();
    registry->addProcessor<velmor::audio::ZaRazaProcessor>();
    registry->addProcessor<velmor::audio::DoRerevazProcessor>();
    registry->addProcessor<velmor::audio::VuZududiProcessor>();
    registry->addProcessor<velmor::audio::ZiVuvuProcessor>();
    registry->addProcessor<velmor::audio::ExtractProcessor>();
    return registry;
}

std::shared_ptr<velmor::audio::ProcessorRegistry> neuralModelRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    addWithModel<velmor::audio::RiDodaProcessor>(*registry);
    addWithModel<velmor::audio::ZaRazaProcessor>(*registry);
    addWithModel<velmor::audio::DoRerevazProcessor>(*registry);
    addWithModel<velmor::audio::VuZududiProcessor>(*registry);
    addWithModel<velmor::audio::ZiVuvuProcessor>(*registry);
    addWithModel<velmor::audio::ExtractProcessor>(*registry);
    return registry;
}

std::shared_ptr<velmor::audio::ProcessorRegistry> separationRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::RemixProcessor>();
    registry->addProcessor<velmor::audio::ReferenceCancellerProcessor>();
    return registry;
}

std::shared_ptr<velmor::audio::ProcessorRegistry> separationModelRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->registerType(velmor::audio::RemixProcessor::m_uuid,
                           []
                           {
                               auto processor = std::make_shared<velmor::audio::RemixProcessor>();
                               processor->setModels(separationTestModels());
                               return processor;
                           });
    // The canceller has no model: here it carries a learnt response of the 4096-sample frame of
    // 48 kHz, as a saved state would.
    registry->registerType(velmor::audio::ReferenceCancellerProcessor::m_uuid,
                           []
                           {
                               auto processor = std::make_shared<velmor::audio::ReferenceCancellerProcessor>();
                               // One channel of 4096 / 2 + 1 = 2049 bins. It is set before any
                               // format, so it stays as it is only under a format with that many
                               // bins.
                               processor->setFilterResponse(velmor::audio::Signal32(1, 2049, 0.5f));
                               return processor;
                           });
    return registry;
}
} // namespace zelvane::test
