/*
 * Builds a registry of the utility processor types and hands it out as a shared pointer. Each call
 * makes a new registry, so callers do not affect one another through it.
 */
#include "tests/processors/utility/UtilityRegistry.h"

#include "processors/utility/ChannelMixerProcessor.h"
#include "processors/utility/FadeProcessor.h"
#include "processors/utility/InvertProcessor.h"
#include "processors/utility/NormalizeProcessor.h"
#include "processors/utility/VolumeCurveProcessor.h"
#include "processors/utility/VolumeProcessor.h"

namespace zelvane::test
{
// Every built-in type of the utility family: rows of the ProcessorConformanceTest table and of
// the allocation check.
std::shared_ptr<velmor::audio::ProcessorRegistry> utilityRegistry()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    // The allocation check takes its processors from this registry, so a type that is not added
    // here is not measured by it.
    registry->addProcessor<velmor::audio::VolumeProcessor>();
    registry->addProcessor<velmor::audio::InvertProcessor>();
    registry->addProcessor<velmor::audio::ChannelMixerProcessor>();
    registry->addProcessor<velmor::audio::FadeProcessor>();
    registry->addProcessor<velmor::audio::NormalizeProcessor>();
    registry->addProcessor<velmor::audio::VolumeCurveProcessor>();
    return registry;
}
} // namespace zelvane::test
