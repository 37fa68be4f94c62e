/*
 * Sets two bits in the calling thread's SSE control register, or does nothing without SSE.
 */
#include "core/tasks/FloatingPointMode.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

namespace velmor
{
void enableFlushToZero()
{
    constexpr unsigned int flushToZeroBit = 0x8000;
    constexpr unsigned int denormalsAreZeroBit = 0x0040;
    // OR-ing keeps the thread's rounding mode and exception masks.
    _mm_setcsr(_mm_getcsr() | flushToZeroBit | denormalsAreZeroBit);
}
} // namespace velmor
#else
namespace velmor
{
void enableFlushToZero() {}
} // namespace velmor
#endif
