// The framework's X declarations, which this file alone needs; compiled apart from the others
// (see the top CMakeLists.txt), as Xlib's macros would rename the framework's names after it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/window/StrandedXEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Often enough that a click or a close request is not felt as late; the look costs no round trip.
constexpr int tickMilliseconds = 100;
} // namespace

namespace velmor::app
{

StrandedXEvents::StrandedXEvents()
{
    startTimer(tickMilliseconds);
}

StrandedXEvents::~StrandedXEvents()
{
    stopTimer();
}

void StrandedXEvents::timerCallback()
{
    handOver();
}

bool StrandedXEvents::handOver()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr || juce::ComponentPeer::getNumPeers() == 0)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x->xEventsQueued(display, QueuedAlready) == 0)
        return false;
    // The server hands it to the connection that made the window, ours: the socket then has data,
    // and the framework reads every queued event with it. It ignores a message of this type.
    const auto window = static_cast<::Window>(
        reinterpret_cast<juce::pointer_sized_uint>(juce::ComponentPeer::getPeer(0)->getNativeHandle()));
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = window;
    wake.xclient.message_type = x->xInternAtom(display, "ZELVANE_WAKE", False);
    wake.xclient.format = 32;
    x->xSendEvent(display, window, False, NoEventMask, &wake);
    x->xFlush(display);
    return true;
}

} // namespace velmor::app
