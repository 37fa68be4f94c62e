#pragma once

#include <juce_events/juce_events.h>

namespace velmor::app
{

/** Hands the framework the X events that wait in Xlib's queue with nothing left to read on the
    connection. The framework reads its X connection only when the connection's socket has data,
    but each of its calls that waits for a reply (the tooltips' pointer query, a paint's sync)
    also reads the events that came meanwhile into Xlib's queue, where they wait for the next
    event to reach the socket. An idle program never sees them: a close request that came while
    it was busy went unanswered for good. Each tick, events found waiting there are brought to
    the socket by an event the program sends to its own window. */
class StrandedXEvents : private juce::Timer
{
public:
    StrandedXEvents();
    ~StrandedXEvents() override;
    StrandedXEvents(const StrandedXEvents&) = delete;
    StrandedXEvents& operator=(const StrandedXEvents&) = delete;

    /** Looks once, as a tick does: true when waiting events were found and handed on. */
    bool handOver();

private:
    void timerCallback() override;
};

} // namespace velmor::app
