#include "tests/processors/reverb/ReverbRegistry.h"

#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"

namespace zelvane::test
{
// Both reverb types: rows of the ProcessorConformanceTest table.
std::shared_ptr<velmor::audio::ProcessorRegistry> reverbRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::RoomcastProcessor>();
    registry->addProcessor<velmor::audio::ReverbProcessor>();
    return registry;
}

std::map<velmor::UUID, std::map<std::string, std::string>> reverbNotes()
{
    // The reverberation core processes the first bypassed block in full (its tail must not
    // stop dead) and passes the input through from the second on.
    const std::map<std::string, std::string> notes{
        {"bypass", "the first bypassed block still carries the reverberation; later ones are the input"}};
    return {{velmor::audio::RoomcastProcessor::m_uuid, notes}, {velmor::audio::ReverbProcessor::m_uuid, notes}};
}
} // namespace zelvane::test
