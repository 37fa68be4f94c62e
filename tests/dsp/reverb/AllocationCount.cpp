/*
 * Counts the heap allocations the current thread makes while an AllocationCount object is alive.
 * The constructor zeroes a per-thread counter and raises a per-thread flag, the allocation path
 * adds one whenever it sees that flag, and the destructor lowers it. That path is either the
 * replaced global operators or, under ThreadSanitizer, a hook on its allocator. Both feed the same
 * two variables, so construct, read and destroy the object on one thread.
 */
#include "tests/dsp/reverb/AllocationCount.h"

#include <cstdlib>
#include <new>

// ThreadSanitizer's runtime defines the global operators itself (clang links them statically,
// so ours would clash): there every allocation is counted through the sanitizer's hooks.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELVANE_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZELVANE_TEST_THREAD_SANITIZER 1
#endif

namespace
{
// Constant initialisation matters here: operator new can run before main, and reading these must
// not need a constructor.
thread_local bool counting = false;
thread_local long allocations = 0;
} // namespace

#if defined(ZELVANE_TEST_THREAD_SANITIZER)
// Declared here: GCC does not ship the header that declares it (its runtime has it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*, std::size_t),
                                                         void (*released)(const volatile void*));

namespace
{
void countAllocation(const volatile void*, std::size_t)
{
    // The hook sees direct malloc calls too, so totals can be higher here than with the replaced
    // operators, which count only new.
    if (counting)
        ++allocations;
}

void ignoreRelease(const volatile void*) {}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&countAllocation, &ignoreRelease);
} // namespace
#else
namespace
{
void* allocate(std::size_t size)
{
    // Counted before the attempt, so a request that fails is included.
    if (counting)
        ++allocations;
    // malloc(0) may return null, which would be taken for exhaustion; asking for one byte avoids
    // that.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;
    const auto a = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc traditionally
    // demands: 100 bytes at 64 become 163 / 64 * 64 = 128. Zero rounds to 0, so one full alignment
    // is added, giving 64.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a + (size == 0 ? a : 0)))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Every form is replaced, so that allocation and release always meet the same allocator (also
// under the sanitizers, which bring operators of their own).
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would terminate the program, so failure becomes
    // null.
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    // Forwards to the single-object form, so the request is counted once.
    return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return operator new(size, alignment, std::nothrow);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    // free also accepts memory from aligned_alloc, so the alignment is not needed.
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
#endif

namespace zelvane::test
{
AllocationCount::AllocationCount()
{
#if defined(ZELVANE_TEST_THREAD_SANITIZER)
    static_cast<void>(hooksInstalled);
#endif
    // Reset on every construction, so a second object on the same thread discards the first one's
    // count.
    allocations = 0;
    counting = true;
}

AllocationCount::~AllocationCount()
{
    counting = false;
}

long AllocationCount::get() const
{
    return allocations;
}
} // namespace zelvane::test
