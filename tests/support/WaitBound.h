#pragma once

// How long a test waits for work to end. A sanitizer build runs the instrumented code several
// times slower (track detection alone takes over a minute under the thread sanitizer), so its
// waits are longer; an ordinary build keeps the bounds as written.

namespace zelvane::test
{
#if defined(ZELVANE_SANITIZED_BUILD)
constexpr int waitBoundFactor = 10;
#else
constexpr int waitBoundFactor = 1;
#endif

/** The bound for a wait written for an ordinary build. */
constexpr int waitBound(int milliseconds)
{
    return milliseconds * waitBoundFactor;
}
} // namespace zelvane::test
