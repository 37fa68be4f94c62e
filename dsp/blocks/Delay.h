#pragma once

#include "dsp/restoration/SampleFifo.h"
#include "dsp/signal/Signal32.h"

#include <vector>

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

    /** The longest delay to be set: storage for it and its crossfades is made now and at the first
        block, so that changing the length while processing allocates nothing. */
    void setMaximumDelay(int samples);
    /** A new stream, starting with silence; the storage stays. */
    void reset() noexcept;

    /** In samples; may change between blocks. */
    int delay = 0;

private:
    // Samples of the float signals this is instantiated for.
    SampleFifo m_queue;
    int m_channels = 0;
    int m_maximum = 0;
    Signal32 m_older;
    Signal32 m_newer;
    std::vector<T> m_fadeOut;
    std::vector<T> m_fadeIn;
};
} // namespace velmor::audio
