#include "tests/processors/restoration/RestorationRegistry.h"

#include "processors/restoration/DuVirurLightProcessor.h"
#include "processors/restoration/DuVirurProcessor.h"

namespace zelvane::test
{
// Every built-in type of the restoration family: rows of the ProcessorConformanceTest table.
std::shared_ptr<velmor::audio::ProcessorRegistry> restorationRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::DuVirurProcessor>();
    registry->addProcessor<velmor::audio::DuVirurLightProcessor>();
    return registry;
}
} // namespace zelvane::test
