/*
 * Builds a new registry, adds six effect processor types to it and returns it as a shared pointer,
 * so each call gives the caller a registry of its own. The types are passed as template arguments,
 * so a further type needs both its header included above and an addProcessor line here.
 */
#include "tests/processors/effects/EffectsRegistry.h"

#include "processors/effects/ChorvaneProcessor.h"
#include "processors/effects/ConvolveProcessor.h"
#include "processors/effects/DitherProcessor.h"
#include "processors/effects/EchoProcessor.h"
#include "processors/effects/ModulateProcessor.h"
#include "processors/effects/SignalGeneratorProcessor.h"

namespace zelvane::test
{
// Every built-in type of the effects family: rows of the ProcessorConformanceTest table and of
// the allocation check.
std::shared_ptr<velmor::audio::ProcessorRegistry> effectsRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::EchoProcessor>();
    registry->addProcessor<velmor::audio::ChorvaneProcessor>();
    registry->addProcessor<velmor::audio::ModulateProcessor>();
    registry->addProcessor<velmor::audio::SignalGeneratorProcessor>();
    registry->addProcessor<velmor::audio::ConvolveProcessor>();
    registry->addProcessor<velmor::audio::DitherProcessor>();
    return registry;
}
} // namespace zelvane::test
