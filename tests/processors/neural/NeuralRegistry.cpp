#include "tests/processors/neural/NeuralRegistry.h"

#include "processors/neural/DoRerevazProcessor.h"
#include "processors/neural/ExtractProcessor.h"
#include "processors/neural/RiDodaProcessor.h"
#include "processors/neural/VuZududiProcessor.h"
#include "processors/neural/ZaRazaProcessor.h"
#include "processors/neural/ZiVuvuProcessor.h"
#include "tests/processors/neural/NeuralTestSupport.h"

namespace zelvane::test
{
namespace
{
template <typename T> void addWithModel(velmor::audio::ProcessorRegistry& registry)
{
    registry.registerType(T::m_uuid,
                          []
                          {
                              auto processor = std::make_shared<T>();
                              processor->loadModel(ModelFileWriter::toStream(steerableMaskModel(2, 0.5f)), true);
                              return processor;
                          });
}
} // namespace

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
} // namespace zelvane::test
