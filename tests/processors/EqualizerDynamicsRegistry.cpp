/*
 * Builds a fresh registry holding two equalizer and three dynamics processor types on each call,
 * and separately a map of remarks keyed by processor UUID and then by check name. The one remark
 * explains the multiband processor's "ranges" check, whose crossovers limit each other.
 */
#include "tests/processors/EqualizerDynamicsRegistry.h"

#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/LimitProcessor.h"
#include "processors/dynamics/MultibandDynamicsProcessor.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeProcessor.h"

namespace zelvane::test
{
// Every built-in type of the equalizer and dynamics families: rows of the
// ProcessorConformanceTest table and of the allocation check.
std::shared_ptr<velmor::audio::ProcessorRegistry> equalizerDynamicsRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::EqualizeProcessor>();
    registry->addProcessor<velmor::audio::EqualizeLightProcessor>();
    registry->addProcessor<velmor::audio::DynamicsProcessor>();
    registry->addProcessor<velmor::audio::LimitProcessor>();
    registry->addProcessor<velmor::audio::MultibandDynamicsProcessor>();
    return registry;
}

std::map<velmor::UUID, std::map<std::string, std::string>> equalizerDynamicsNotes()
{
    // The outer key is the class's own m_uuid, so the entry does not depend on the registration
    // order above. The other four registered types have no entry.
    return {{velmor::audio::MultibandDynamicsProcessor::m_uuid,
             {{"ranges", "the crossover frequencies are also kept in order, so each is bounded by its neighbours "
                         "(MultibandCrossover checks the ranges with the crossovers moved together)"}}}};
}
} // namespace zelvane::test
