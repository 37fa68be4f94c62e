#pragma once

namespace zelvane::test
{
/** Counts the allocations made on this thread while counting is on: operator new and the C
    allocator (malloc, calloc, realloc, aligned_alloc, memalign, posix_memalign). */
void setCountingAllocations(bool on);
long getCountedAllocations();
void resetCountedAllocations();
} // namespace zelvane::test
