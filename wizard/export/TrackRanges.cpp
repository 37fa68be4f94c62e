/*
 * Works out in one pass which part of the clip each anchor's file holds, merging short tracks into
 * a neighbour.
 */
#include "wizard/export/TrackRanges.h"

#include <algorithm>

namespace velmor::wizard
{

namespace trackranges
{
std::vector<velmor::types::Range<long long>> trackRanges(const velmor::AnchorSupport::AnchorList& sorted,
                                                         long long clipLength, long long minimum)
{
    std::vector<velmor::types::Range<long long>> ranges(sorted.size());
    long long carried = -1; // the start of short tracks that wait for a track after them
    int kept = -1;
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        // Positions are clamped to the clip, and an end is never before its start.
        const long long start = std::clamp<long long>(sorted[i]->m_position, 0, clipLength);
        const long long end =
            i + 1 < sorted.size() ? std::clamp<long long>(sorted[i + 1]->m_position, start, clipLength) : clipLength;
        velmor::types::Range<long long> range{carried >= 0 ? carried : start, end};
        if (range.end - range.start >= minimum)
        {
            ranges[i] = range;
            kept = static_cast<int>(i);
            carried = -1;
            continue;
        }
        // With minimum 500, length 2000 and anchors at 0, 100 and 1000, the first range is {0, 0},
        // the second {0, 1000} and the third {1000, 2000}. If nothing reaches the minimum, all
        // ranges stay empty.
        ranges[i] = {start, start};
        if (kept >= 0)
            ranges[static_cast<size_t>(kept)].end = end;
        else if (carried < 0)
            carried = start;
    }
    return ranges;
}
} // namespace trackranges

} // namespace velmor::wizard
