// A close request that a reply-waiting call of the framework read into Xlib's queue, leaving the
// connection's socket empty, as happens when it comes while the program is busy.
// GoogleTest before Xlib, whose macros (None) would rename its names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/window/StrandedXEvents.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/WaitBound.h"

#include <poll.h>

using velmor::app::StrandedXEvents;

namespace strandedXEventsTest
{
namespace
{
class ClosingWindow : public juce::DocumentWindow
{
public:
    ClosingWindow() : juce::DocumentWindow("stranded", juce::Colours::black, juce::DocumentWindow::closeButton, false)
    {
        setUsingNativeTitleBar(true);
        setSize(200, 100);
        addToDesktop();
        setVisible(true);
    }
    void closeButtonPressed() override { ++closeRequests; }
    int closeRequests = 0;
};

/** Sends the window a close request from another connection, as a window manager does, and has
    the framework's connection read it into Xlib's queue with a call that waits for a reply.
    True when it waits there with nothing left on the socket to wake the event loop. */
bool strandCloseRequest(juce::Component& window)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    const auto handle =
        static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle()));
    ::Display* other = XOpenDisplay(XDisplayString(display));
    if (other == nullptr)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = handle;
    event.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(other, handle, False, NoEventMask, &event);
    XSync(other, False);
    XCloseDisplay(other);

    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSync(display, False);
    pollfd socket{x->xConnectionNumber(display), POLLIN, 0};
    return x->xEventsQueued(display, QueuedAlready) > 0 && ::poll(&socket, 1, 0) == 0;
}
} // namespace

TEST(StrandedXEvents, ACloseRequestLeftInXlibsQueueStillReachesTheWindow)
{
    ClosingWindow window;
    // Mapped and drawn, so that no event of its own comes later and wakes the loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    StrandedXEvents stranded;
    ASSERT_TRUE(strandCloseRequest(window));
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(zelvane::test::waitBound(5000));
    while (window.closeRequests == 0 && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(window.closeRequests, 1);
}
} // namespace strandedXEventsTest
