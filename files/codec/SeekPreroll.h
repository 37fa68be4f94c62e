#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmor::files
{
/** Positions a decoder whose output depends on what it decoded before: seeks `preroll` frames
    ahead of `target` (not before 0) and decodes up to the target, dropping those frames from the
    decoder's pending range [pendingStart, pendingEnd), which decodeMore() refills from 0.
    False when the seek or decoding fails first. */
template <typename Seek, typename DecodeMore>
bool seekWithPreroll(int64_t target, int64_t preroll, Seek&& seek, DecodeMore&& decodeMore, size_t& pendingStart,
                     const size_t& pendingEnd)
{
    const int64_t from = std::max<int64_t>(0, target - preroll);
    if (!seek(from))
        return false;
    for (int64_t skip = target - from; skip > 0;)
    {
        if (!decodeMore())
            return false;
        const auto dropped = std::min<int64_t>(skip, static_cast<int64_t>(pendingEnd));
        pendingStart = static_cast<size_t>(dropped);
        skip -= dropped;
    }
    return true;
}
} // namespace velmor::files
