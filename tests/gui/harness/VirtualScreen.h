#pragma once

namespace zelvane::test
{
/** Makes the X server of the tests (each under its own Xvfb, no window manager) able to show windows. */
void prepareVirtualScreen();
void releaseVirtualScreen();
} // namespace zelvane::test
