#include "tests/dsp/reverb/AllocationCount.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
std::vector<int>* volatile sink = nullptr;
}

// The counter every allocation-free check relies on, in each build: replaced operators, or the
// sanitizer's hooks under ThreadSanitizer.
TEST(AllocationCount, CountsThisThreadsAllocationsOnly)
{
    const zelvane::test::AllocationCount count;
    std::thread([] { delete new std::vector<int>(100); }).join();
    const long before = count.get();
    sink = new std::vector<int>(100);
    delete sink;
    EXPECT_EQ(count.get(), before + 2); // the vector and its elements
}
