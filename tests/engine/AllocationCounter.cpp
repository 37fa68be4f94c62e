#include "tests/engine/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// Sanitizer builds bring their own allocator: the C allocator is theirs then, and operator new
// must allocate through it too, or their free would meet memory it never gave out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVANE_TEST_SANITIZER_ALLOCATOR 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELVANE_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif
// ThreadSanitizer's runtime defines the global operators itself (clang links them statically, so
// ours would clash): there every allocation is counted through the sanitizer's hooks.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELVANE_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZELVANE_TEST_THREAD_SANITIZER 1
#endif
// AddressSanitizer's runtime owns the C allocator, so malloc and its kin cannot be replaced
// there: they are counted through its hooks, which every allocation passes, operator new's too.
#if defined(ZELVANE_TEST_SANITIZER_ALLOCATOR) && !defined(ZELVANE_TEST_THREAD_SANITIZER)
#define ZELVANE_TEST_ADDRESS_SANITIZER 1
#endif

// glibc's own entry points, for the replacements below to allocate with.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* p, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);

namespace
{
thread_local bool t_counting = false;
std::atomic<long> g_count{0};

void count()
{
    if (t_counting)
        g_count.fetch_add(1);
}
} // namespace

#if defined(ZELVANE_TEST_THREAD_SANITIZER) || defined(ZELVANE_TEST_ADDRESS_SANITIZER)
// Declared here: GCC does not ship the header that declares it (its runtime has it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*, std::size_t),
                                                         void (*released)(const volatile void*));

namespace
{
void countAllocation(const volatile void*, std::size_t)
{
    count();
}

void ignoreRelease(const volatile void*) {}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&countAllocation, &ignoreRelease);
} // namespace
#endif

#if !defined(ZELVANE_TEST_THREAD_SANITIZER)
namespace
{

void* rawAllocate(std::size_t size)
{
#if defined(ZELVANE_TEST_SANITIZER_ALLOCATOR)
    return std::malloc(size);
#else
    return __libc_malloc(size);
#endif
}

void* rawAllocateAligned(std::size_t alignment, std::size_t size)
{
#if defined(ZELVANE_TEST_SANITIZER_ALLOCATOR)
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#else
    return __libc_memalign(alignment, size);
#endif
}

/** Counted here unless the sanitizer's hooks count the allocation below. */
void countOwnAllocation()
{
#if !defined(ZELVANE_TEST_ADDRESS_SANITIZER)
    count();
#endif
}

void* allocate(std::size_t size)
{
    countOwnAllocation();
    if (void* p = rawAllocate(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    countOwnAllocation();
    if (void* p = rawAllocateAligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

// The C allocator too: the framework's HeapBlock, and so AudioBuffer, allocate with malloc.
#if !defined(ZELVANE_TEST_SANITIZER_ALLOCATOR)
extern "C"
{
    void* malloc(std::size_t size)
    {
        count();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        count();
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        count();
        return __libc_realloc(p, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        count();
        return __libc_memalign(alignment, size);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        count();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        count();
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
#endif

namespace zelvane::test
{
void setCountingAllocations(bool on)
{
#if defined(ZELVANE_TEST_THREAD_SANITIZER) || defined(ZELVANE_TEST_ADDRESS_SANITIZER)
    static_cast<void>(hooksInstalled);
#endif
    t_counting = on;
}
long getCountedAllocations()
{
    return g_count.load();
}
void resetCountedAllocations()
{
    g_count.store(0);
}
bool countsPosixMemalign()
{
#if defined(ZELVANE_TEST_THREAD_SANITIZER)
    return false;
#else
    return true;
#endif
}
} // namespace zelvane::test

#if !defined(ZELVANE_TEST_THREAD_SANITIZER)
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
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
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
void operator delete(void* p, std::align_val_t) noexcept
{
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
#endif
