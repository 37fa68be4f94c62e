#include "processors/restoration/TonemendProcessor.h"
#include "tests/processors/AllocationSupport.h"

#include <gtest/gtest.h>

namespace tonemendAllocationTest
{
// Learning by default, the filter is redesigned about every 40 ms: the designs are made off the
// processing thread and handed over at a block boundary without an allocation.
TEST(TonemendAllocation, SteadyProcessingAllocatesNothing)
{
    velmor::audio::ProcessorRegistry registry;
    registry.addProcessor<velmor::audio::TonemendProcessor>();
    zelvane::test::expectSteadyProcessingAllocatesNothing(registry, 8, 32, true);
}
} // namespace tonemendAllocationTest
