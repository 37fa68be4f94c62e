#pragma once

#include "dsp/signal/Signal32.h"

namespace velmor::audio
{
/** Window shapes, sampled at i + 0.5 so that every window is symmetric about length / 2 and
    non-zero at both ends. Every channel of the result holds the same window. */
class WindowFunctions
{
public:
    static Signal32 generateHammingWindow(int channels, int length);
    /** The same into window, whose storage is kept when it is large enough and not shared. */
    static void fillHammingWindow(Signal32& window, int channels, int length);
    static Signal32 generateHannWindow(int channels, int length);
    static Signal32 generateSqrtHannWindow(int channels, int length);
    /** The four-term Blackman-Nuttall window. */
    static Signal32 generateBlackmanWindow(int channels, int length);
};
} // namespace velmor::audio
