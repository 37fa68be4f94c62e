/*
 * Creates four window manager atoms over an X connection of its own, which stays open until
 * destruction.
 */
#include "app/main/WindowManagerAtoms.h"

#include <X11/Xlib.h>

namespace velmor::app
{

WindowManagerAtoms::WindowManagerAtoms() : m_display(XOpenDisplay(nullptr))
{
    if (m_display == nullptr)
        return;
    char wmProtocols[] = "WM_PROTOCOLS", wmDelete[] = "WM_DELETE_WINDOW", wmTakeFocus[] = "WM_TAKE_FOCUS",
         netPing[] = "_NET_WM_PING";
    char* names[] = {wmProtocols, wmDelete, wmTakeFocus, netPing};
    Atom atoms[4]{};
    // False for only_if_exists makes the server create a missing atom instead of answering None.
    XInternAtoms(m_display, names, 4, False, atoms);
    XSync(m_display, False);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (m_display != nullptr)
        XCloseDisplay(m_display);
}

} // namespace velmor::app
