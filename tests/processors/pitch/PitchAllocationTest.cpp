#include "tests/processors/AllocationSupport.h"
#include "tests/processors/pitch/PitchRegistry.h"

#include <gtest/gtest.h>

namespace pitchAllocationTest
{
// Steady processing allocates nothing, at the defaults and with every parameter moved, for every
// pitch processor; long enough a warm-up for every frame, queue and hop to reach its steady size.
TEST(PitchProcessors, SteadyProcessingAllocatesNothing)
{
    zelvane::test::expectSteadyProcessingAllocatesNothing(*zelvane::test::pitchRegistry(), 200, 64, false);
}
} // namespace pitchAllocationTest
