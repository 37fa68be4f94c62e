#pragma once

#include "dsp/signal/Signal.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace velmor::audio
{
/** For every sample, the maximum (or minimum) of the last windowLength input samples of its
    channel, across block boundaries, in amortised constant time per sample. Available for float.

    The owner sets windowLength (at least 1) and mode directly, and resets the filter by setting
    channels and position to 0 and clearing the queues. */
template <typename T> class SlidingFilter
{
public:
    enum Mode
    {
        maximum = 0,
        minimum = 1
    };

    virtual ~SlidingFilter() = default;

    /** A new channel count keeps the histories of the channels that remain. */
    Signal<T> process(const Signal<T>& in);

    int channels = 0;
    int windowLength = 1;
    std::int64_t position = 0;
    int mode = maximum;
    /** Per channel (value, sample index), indices increasing and values strictly monotonic from
        front to back; the front holds the extremum of the window. */
    std::vector<std::deque<std::pair<T, std::int64_t>>> queues;
};
} // namespace velmor::audio
