#pragma once

#include <xmmintrin.h>

namespace velmor::audio
{
/** Flush-to-zero and denormals-are-zero for the lifetime of the object, then the caller's mode
    again: a processor may be driven by a thread that never switched them on, and decaying
    envelopes and filter tails would otherwise run into denormals. */
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved | 0x8040u); }
    ~ScopedFlushToZero() { _mm_setcsr(m_saved); }

    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    unsigned int m_saved;
};
} // namespace velmor::audio
