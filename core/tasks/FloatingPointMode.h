#pragma once

namespace velmor
{
/** Switches flush-to-zero and denormals-are-zero on for the calling thread, so that decaying
    filters and reverb tails never fall into slow denormal arithmetic. The mode belongs to each
    thread (a new thread copies its creator's), so every worker that may run DSP code calls this
    when it starts. Does nothing on processors without these modes. */
void enableFlushToZero();
} // namespace velmor
