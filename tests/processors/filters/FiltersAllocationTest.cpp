#include "tests/processors/AllocationSupport.h"
#include "tests/processors/filters/FiltersRegistry.h"

#include <gtest/gtest.h>

// Steady processing allocates nothing, at the defaults and with every parameter moved, for
// every filter processor, through the many-input form that chains use (the phase rotation
// estimates its angle at the defaults and keeps a fixed one with every parameter moved).
TEST(FilterProcessors, SteadyProcessingAllocatesNothing)
{
    zelvane::test::expectSteadyProcessingAllocatesNothing(*zelvane::test::filtersRegistry(), 4, 16, true);
}
