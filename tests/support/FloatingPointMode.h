#pragma once

#include <functional>
#include <thread>
#include <xmmintrin.h>

namespace zelvane::test
{
constexpr unsigned int flushToZeroBit = 0x8000;
constexpr unsigned int denormalsAreZeroBit = 0x0040;

/** The flush-to-zero and denormals-are-zero bits of the calling thread's mode. */
inline unsigned int flushModeBits()
{
    return _mm_getcsr() & (flushToZeroBit | denormalsAreZeroBit);
}

/** Runs body on a new thread with both modes off, as a thread created by code that never
    switched them on; threads it creates inherit that. */
inline void runInDefaultFloatingPointMode(const std::function<void()>& body)
{
    std::thread thread(
        [&]
        {
            _mm_setcsr(_mm_getcsr() & ~(flushToZeroBit | denormalsAreZeroBit));
            body();
        });
    thread.join();
}
} // namespace zelvane::test
