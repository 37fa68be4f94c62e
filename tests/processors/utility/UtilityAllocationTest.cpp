#include "tests/processors/AllocationSupport.h"
#include "tests/processors/utility/UtilityRegistry.h"

#include <gtest/gtest.h>

// Steady processing allocates nothing, at the defaults and with every parameter moved, for
// every utility processor, through the many-input form that chains use.
TEST(UtilityProcessors, SteadyProcessingAllocatesNothing)
{
    zelvane::test::expectSteadyProcessingAllocatesNothing(*zelvane::test::utilityRegistry(), 4, 16, true);
}
