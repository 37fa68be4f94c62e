#include "tests/processors/effects/EffectsRegistry.h"

#include "processors/effects/ChorvaneProcessor.h"
#include "processors/effects/EchoProcessor.h"

namespace zelvane::test
{
// Every built-in type of the effects family: rows of the ProcessorConformanceTest table and of
// the allocation check.
std::shared_ptr<velmor::audio::ProcessorRegistry> effectsRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::EchoProcessor>();
    registry->addProcessor<velmor::audio::ChorvaneProcessor>();
    return registry;
}
} // namespace zelvane::test
