#pragma once

#include "dsp/restoration/SampleFifo.h"
#include "dsp/signal/Signal.h"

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
    /** The same into out (which may be in), whose storage is reused when it is large enough and
        not shared: at a steady length, once the ring has grown, nothing is allocated. */
    void process(const Signal<T>& in, Signal<T>& out);

    /** In samples; may change between blocks. */
    int delay = 0;

private:
    /** Samples of the float signals this is instantiated for. */
    SampleFifo m_queue;
    int m_channels = 0;
};
} // namespace velmor::audio
