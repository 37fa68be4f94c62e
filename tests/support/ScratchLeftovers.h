#pragma once

namespace zelvane::test
{
/** Removes the scratch folders (ScratchFolder) of processes that have ended; returns how many.
    A scratch folder's name carries its process's id, so that one left by a process that ended
    before removing it (a crash, a sanitizer's report, a forked child's _exit) is removed by the
    first scratch folder of the next test program. */
int removeScratchLeftovers();
} // namespace zelvane::test
