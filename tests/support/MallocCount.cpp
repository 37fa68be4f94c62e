/*
 * Keeps per-thread counts of C allocator calls, active while at least one MallocCount lives on
 * that thread. The replaced entry points report to countAllocation or countRelease before
 * forwarding to glibc; in sanitizer builds the hooks report to the same two functions. A
 * MallocCount holds no state itself: its constructor and destructor move a thread-local depth, and
 * its getters read the thread's counters.
 */
#include "tests/support/MallocCount.h"

#include <cerrno>
#include <cstddef>

// The sanitizers bring an allocator of their own, which these entry points would bypass: there
// the sanitizer's hooks count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVANE_MALLOC_COUNT_HOOKS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELVANE_MALLOC_COUNT_HOOKS 1
#endif
#endif

namespace
{
// Plain thread-locals of static storage: reading them allocates nothing, even on a thread's
// first call.
thread_local int t_depth = 0;
thread_local long t_allocations = 0;
thread_local long t_releases = 0;
thread_local bool t_observing = false;
void (*g_observer)() = nullptr;

inline void countAllocation()
{
    if (t_depth <= 0)
        return;
    ++t_allocations;
    if (g_observer != nullptr && !t_observing)
    {
        // An allocation made by the observer is still counted, but this flag stops it from calling
        // the observer again, which would recurse without end.
        t_observing = true;
        g_observer();
        t_observing = false;
    }
}

inline void countRelease(const volatile void* p)
{
    if (t_depth > 0 && p != nullptr)
        ++t_releases;
}
} // namespace

#if defined(ZELVANE_MALLOC_COUNT_HOOKS)
// Declared here: GCC does not ship the header that declares it (its runtime has it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*, std::size_t),
                                                         void (*released)(const volatile void*));
namespace
{
void hookAllocation(const volatile void*, std::size_t)
{
    countAllocation();
}

void hookRelease(const volatile void* p)
{
    countRelease(p);
}

// Runs with this file's static initialisation, so allocations made earlier in the program's start
// are not seen.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&hookAllocation, &hookRelease);
} // namespace
#else
// glibc's own entry points, which the replacements below forward to.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* p, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void* __libc_valloc(std::size_t size);
extern "C" void* __libc_pvalloc(std::size_t size);
extern "C" void __libc_free(void* p);

extern "C"
{
    void* malloc(std::size_t size)
    {
        countAllocation();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        countAllocation();
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        // A realloc counts as one allocation and no release, even when it moves the block.
        countAllocation();
        return __libc_realloc(p, size);
    }
    void free(void* p)
    {
        countRelease(p);
        __libc_free(p);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }
    void* valloc(std::size_t size)
    {
        countAllocation();
        return __libc_valloc(size);
    }
    void* pvalloc(std::size_t size)
    {
        countAllocation();
        return __libc_pvalloc(size);
    }
    int posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        countAllocation();
        // The call is counted even when it is refused here. An alignment must be a power of two:
        // 24 & 23 is 16, so 24 gives EINVAL, while 16 & 15 is 0 and passes. On either error
        // *result stays untouched.
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }
}
#endif

namespace zelvane::test
{
MallocCount::MallocCount()
{
#if defined(ZELVANE_MALLOC_COUNT_HOOKS)
    static_cast<void>(hooksInstalled);
#endif
    // Only the outermost object zeroes the counters; a nested one goes on from the counts so far.
    if (t_depth++ == 0)
        t_allocations = t_releases = 0;
}

// Must run on the constructing thread, as the depth it lowers is that thread's own.
MallocCount::~MallocCount()
{
    --t_depth;
}

// Reads the calling thread's counter, whichever thread built the object.
long MallocCount::getAllocations() const
{
    return t_allocations;
}

long MallocCount::getReleases() const
{
    return t_releases;
}

void MallocCount::setObserver(void (*observer)())
{
    g_observer = observer;
}
} // namespace zelvane::test
