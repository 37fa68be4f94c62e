#pragma once

#include <vector>

namespace velmor
{
/** One bit per channel. A channel at or beyond the selection's size counts as selected, so an
    empty selection selects every channel. */
class ChannelSelection : public std::vector<bool>
{
public:
    using std::vector<bool>::vector;

    /** False only for a channel whose bit exists and is clear. */
    bool isSelected(int channel) const
    {
        if (channel < 0)
            return false;
        return static_cast<size_type>(channel) >= size() || (*this)[static_cast<size_type>(channel)];
    }
};
} // namespace velmor
