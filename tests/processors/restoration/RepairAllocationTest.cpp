#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/VuZidProcessor.h"
#include "tests/processors/AllocationSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace repairAllocationTest
{
// The de-hum and de-click processors as a chain holds them: steady processing allocates nothing,
// at the defaults and with every parameter moved (the notches, M/S and all 96 harmonics among
// them); the warm-up covers the de-click's frames and the de-hum's analysis and removal blocks.
TEST(RepairProcessors, DeHumAndDeClickInOneRegistryAllocateNothingOnceRunning)
{
    velmor::audio::ProcessorRegistry registry;
    registry.addProcessor<velmor::audio::VuZidProcessor>();
    registry.addProcessor<velmor::audio::ViZivodProcessor>();
    zelvane::test::expectSteadyProcessingAllocatesNothing(registry, 200, 64, false);
}
} // namespace repairAllocationTest
