#include "tests/processors/filters/FiltersRegistry.h"

#include "processors/filters/PhonoFilterProcessor.h"
#include "processors/filters/RotatePhaseProcessor.h"

namespace zelvane::test
{
// Every built-in type of the filter family: rows of the ProcessorConformanceTest table and of
// the allocation check.
std::shared_ptr<velmor::audio::ProcessorRegistry> filtersRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::PhonoFilterProcessor>();
    registry->addProcessor<velmor::audio::RotatePhaseProcessor>();
    return registry;
}
} // namespace zelvane::test
