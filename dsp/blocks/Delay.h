#pragma once

#include "dsp/signal/Signal.h"
#include "dsp/signal/SignalQueue.h"

namespace velmor::audio
{
/** Delays a multichannel signal by a whole number of samples, to keep a side path aligned with a
    processed path of known latency. When the length changes between blocks the queued audio is
    crossfaded from the old timeline to the new one instead of jumping. Available for float. */
template <typename T> class Delay
{
public:
    virtual ~Delay() = default;

    /** The input delayed by the current length; a new stream (or a new channel count) starts
        with silence. */
    Signal<T> process(const Signal<T>& in);

    /** In samples; may change between blocks. */
    int delay = 0;

private:
    SignalQueue<Signal<T>> m_queue;
    int m_channels = 0;
};
} // namespace velmor::audio
