#pragma once

namespace zelvane::test
{
/** Counts the calls into the C allocator (malloc, calloc, realloc, aligned_alloc, memalign,
    posix_memalign, valloc, pvalloc) and of free made on the constructing thread while the object
    lives. Every allocation goes through these, operator new and the framework's heap blocks
    included, so nothing that allocates is missed. The program links MallocCount.cpp, which
    replaces the allocator's entry points (sanitizer builds count through the sanitizer's hooks). */
class MallocCount
{
public:
    MallocCount();
    ~MallocCount();
    MallocCount(const MallocCount&) = delete;
    MallocCount& operator=(const MallocCount&) = delete;

    long getAllocations() const;
    long getReleases() const;

    /** Called on every allocation counted (not from within itself), to find where it came from;
        none by default. */
    static void setObserver(void (*observer)());
};
} // namespace zelvane::test
