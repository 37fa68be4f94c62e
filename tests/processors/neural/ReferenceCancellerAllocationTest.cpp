#include "processors/neural/ReferenceCancellerProcessor.h"
#include "tests/processors/AllocationSupport.h"

#include <gtest/gtest.h>

namespace referenceCancellerAllocationTest
{
// Learning, emphasis and time alignment included once every parameter is moved: the spectral
// work, the delay lines and the estimate reuse their storage.
TEST(ReferenceCancellerAllocation, SteadyProcessingAllocatesNothing)
{
    velmor::audio::ProcessorRegistry registry;
    registry.addProcessor<velmor::audio::ReferenceCancellerProcessor>();
    zelvane::test::expectSteadyProcessingAllocatesNothing(registry, 16, 64, false);
}
} // namespace referenceCancellerAllocationTest
