#pragma once

#include <sys/resource.h>

namespace zelvane::test
{
/** Pages the process touched for the first time since the program started (minor page faults):
    what preparing a processor costs beyond its allocations, measured without a clock. */
inline long touchedPages()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}
} // namespace zelvane::test
