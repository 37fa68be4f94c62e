#pragma once

namespace zelvane::test
{
/** Counts operator new calls made on this thread while counting is on. */
void setCountingAllocations(bool on);
long getCountedAllocations();
void resetCountedAllocations();
} // namespace zelvane::test
