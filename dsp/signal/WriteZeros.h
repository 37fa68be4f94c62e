#pragma once

#include <algorithm>
#include <type_traits>

namespace velmor::audio
{
/** Writes zero over every sample of every channel. Storage made for the processing thread is
    written so where it is made: large blocks come from the allocator untouched, and each page's
    first touch would otherwise fault on the processing thread. */
template <typename SignalType> void writeZeros(SignalType& signal)
{
    using Sample = std::decay_t<decltype(*signal.getWritePointer(0))>;
    for (int c = 0; c < signal.getNumChannels(); ++c)
        std::fill_n(signal.getWritePointer(c), signal.getNumSamples(), Sample());
}
} // namespace velmor::audio
