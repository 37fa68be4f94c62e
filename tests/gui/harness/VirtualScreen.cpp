#include "tests/gui/harness/VirtualScreen.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace zelvane::test
{
namespace
{
Display* display = nullptr;
}

// A bare X server without a window manager lacks the window-manager atoms that the framework only
// looks up (never creates) and then uses when it makes a window; create them. The connection stays
// open because the server forgets its atoms when its last client leaves.
void prepareVirtualScreen()
{
    if (display != nullptr)
        return;
    // A server just started on a busy machine may refuse the first connections: without this one
    // the atoms are missing and the first window the framework makes fails.
    for (int attempt = 0; attempt < 100 && display == nullptr; ++attempt)
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (display == nullptr)
        return;
    const char* names[] = {"KWM_WIN_DECORATION",
                           "WM_CHANGE_STATE",
                           "WM_DELETE_WINDOW",
                           "WM_PROTOCOLS",
                           "WM_STATE",
                           "WM_TAKE_FOCUS",
                           "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
                           "_MOTIF_WM_HINTS",
                           "_NET_FRAME_EXTENTS",
                           "_NET_WM_ALLOWED_ACTIONS",
                           "_NET_WM_PING",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_FULLSCREEN",
                           "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_COMBO",
                           "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_WORKAREA",
                           "_WIN_HINTS"};
    for (const auto* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
}

void releaseVirtualScreen()
{
    if (display != nullptr)
        XCloseDisplay(display);
    display = nullptr;
}
} // namespace zelvane::test
