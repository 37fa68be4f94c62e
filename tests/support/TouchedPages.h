#pragma once

#include <sys/resource.h>

// Under the address or thread sanitizer every allocation also touches shadow memory and redzones,
// and freed blocks wait in a quarantine instead of being reused, so the page count grows with
// the sanitizer's own bookkeeping rather than with what the code touches.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVANE_TOUCHED_PAGES_INFLATED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELVANE_TOUCHED_PAGES_INFLATED 1
#endif
#endif

namespace zelvane::test
{
/** Pages the process touched for the first time since the program started (minor page faults):
    what preparing a processor costs beyond its allocations, measured without a clock. */
inline long touchedPages()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

/** The same, for the calling thread alone: what one thread's work touched while others run. */
inline long touchedPagesOfThisThread()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Whether touchedPages() counts the code's own pages (false under a sanitizer, see above). */
#if defined(ZELVANE_TOUCHED_PAGES_INFLATED)
constexpr bool touchedPagesAreTheCodes = false;
#else
constexpr bool touchedPagesAreTheCodes = true;
#endif
constexpr const char* touchedPagesInflated = "the sanitizer's shadow memory and quarantine inflate the page count";
} // namespace zelvane::test
