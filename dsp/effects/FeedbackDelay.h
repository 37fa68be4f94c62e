#pragma once

#include "dsp/signal/Signal32.h"
#include "dsp/signal/SignalQueue.h"

#include <functional>

namespace velmor::audio
{
/** A whole-sample delay line whose output is fed back into it, scaled and optionally processed
    (filtered, channel-swapped) on the way in. Available for float. */
template <typename T> class FeedbackDelay
{
public:
    virtual ~FeedbackDelay() = default;

    /** y: the line's output for the block x (the same size); what enters the line is x plus the
        scaled output, passed through m_feedbackProcessor when set. A block with another channel
        count than the line holds restarts the line from silence. */
    void process(const Signal<T>& x, Signal<T>& y);

    SignalQueue<Signal<T>> m_queue;
    std::function<void(Signal<T>&)> m_feedbackProcessor;
    T m_feedbackGain = T(0);
    int m_numChannels = 0;
    /** In samples, at least 1. */
    int m_delay = 1;
};
} // namespace velmor::audio
