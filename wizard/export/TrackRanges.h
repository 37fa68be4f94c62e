#pragma once

#include "core/types/Range.h"
#include "model/content/AnchorSupport.h"

#include <vector>

namespace velmor::wizard
{

/** Where the tracks of a clip lie when they are written as files. */
namespace trackranges
{
/** One range per track anchor (sorted by position): from the anchor to the next one, the last
    to the clip's end. A track shorter than minimum gets an empty range and its audio goes to the
    track before it, or to the one after it when none comes before, so that no file holds next
    to nothing. */
std::vector<velmor::types::Range<long long>> trackRanges(const velmor::AnchorSupport::AnchorList& sorted,
                                                         long long clipLength, long long minimum);
} // namespace trackranges

} // namespace velmor::wizard
