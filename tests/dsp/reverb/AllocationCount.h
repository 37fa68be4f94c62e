#pragma once

namespace zelvane::test
{
/** Counts the allocations through operator new made on the constructing thread while the
    object lives (the test program replaces the global operators for this). */
class AllocationCount
{
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    long get() const;
};
} // namespace zelvane::test
