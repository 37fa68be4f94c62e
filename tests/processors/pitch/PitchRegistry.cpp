#include "tests/processors/pitch/PitchRegistry.h"

#include "processors/pitch/HarmonizeProcessor.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TransposeProcessor.h"

namespace zelvane::test
{
// Every built-in type of the pitch family: rows of the ProcessorConformanceTest table and of the
// allocation check.
std::shared_ptr<velmor::audio::ProcessorRegistry> pitchRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::HarmonizeProcessor>();
    registry->addProcessor<velmor::audio::TransposeProcessor>();
    registry->addProcessor<velmor::audio::TimeStretchProcessor>();
    return registry;
}

std::map<velmor::UUID, std::map<std::string, std::string>> pitchNotes()
{
    return {{velmor::audio::HarmonizeProcessor::m_uuid,
             {{"bypass", "re-synthesises the input spectrum through its windows: the input within rounding "
                         "(HarmonizeProcessor.BypassIsTheInputWithinRounding)"}}}};
}
} // namespace zelvane::test
