#pragma once

struct _XDisplay;

namespace velmor::app
{

/** The framework looks the window manager's protocol atoms up without creating them, so on an X
    server where no client has named them yet (no window manager running when the program
    started) its windows never announce that they answer a close request, and a window manager
    started later kills the program when its close button is pressed. Naming them before the
    framework connects makes every window announce them.

    The connection stays open while the object lives: a server that loses its last client
    starts afresh and forgets every atom. */
class WindowManagerAtoms
{
public:
    /** Names the atoms on the display of $DISPLAY; does nothing without one. */
    WindowManagerAtoms();
    ~WindowManagerAtoms();
    WindowManagerAtoms(const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

private:
    _XDisplay* m_display = nullptr;
};

} // namespace velmor::app
