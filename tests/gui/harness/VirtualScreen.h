#pragma once

namespace zelvane::test
{
/** Makes the X server of the tests (xvfb-run, no window manager) able to show windows. */
void prepareVirtualScreen();
void releaseVirtualScreen();
} // namespace zelvane::test
