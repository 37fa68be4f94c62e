/*
 * Builds the registry holding the four processors included here and, for two of them, the note
 * that exempts them from a conformance check. The notes are keyed by processor UUID, then by check
 * name, with the reason as text.
 */
#include "tests/processors/pitch/PitchRegistry.h"

#include "processors/pitch/DurivoruProcessor.h"
#include "processors/pitch/HarmonizeProcessor.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TransposeProcessor.h"

namespace zelvane::test
{
// Every built-in type of the pitch family: rows of the ProcessorConformanceTest table and of the
// allocation check.
std::shared_ptr<velmor::audio::ProcessorRegistry> pitchRegistry()
{
    // Built afresh on every call, so callers never share a registry.
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::HarmonizeProcessor>();
    registry->addProcessor<velmor::audio::TransposeProcessor>();
    registry->addProcessor<velmor::audio::TimeStretchProcessor>();
    registry->addProcessor<velmor::audio::DurivoruProcessor>();
    return registry;
}

// TransposeProcessor and TimeStretchProcessor get no entry and so carry no exemption from here.
std::map<velmor::UUID, std::map<std::string, std::string>> pitchNotes()
{
    const std::map<std::string, std::string> spectral{
        {"bypass within rounding", "re-synthesises the input spectrum through its windows: the input within rounding "
                                   "(SpectralBypass.IsTheInputWithinRounding)"}};
    return {{velmor::audio::HarmonizeProcessor::m_uuid, spectral},
            {velmor::audio::DurivoruProcessor::m_uuid, spectral}};
}
} // namespace zelvane::test
