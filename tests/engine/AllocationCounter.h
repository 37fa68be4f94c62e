#pragma once

namespace zelvane::test
{
/** Counts the allocations made on this thread while counting is on: operator new and the C
    allocator (malloc, calloc, realloc, aligned_alloc, memalign, posix_memalign). */
void setCountingAllocations(bool on);
long getCountedAllocations();
void resetCountedAllocations();
/** False under ThreadSanitizer, whose runtime tells its allocation hooks nothing of posix_memalign
    (and brings the C allocator itself, so that no replacement of it can count). */
bool countsPosixMemalign();
} // namespace zelvane::test
