/*
 * Stores a changed view range before announcing it, so timeRangeChanged overrides already map with
 * it.
 */
#include "editor/base/BaseViewRange.h"

namespace velmor
{
void BaseViewRange::setViewRange(const Range& proposed)
{
    const Range validated = validateTimeRange(proposed);
    // A proposal clamped back to the current range notifies nobody.
    if (validated == viewRange)
        return;
    const Range old = viewRange;
    viewRange = validated;
    timeRangeChanged(old, validated);
}
} // namespace velmor
