#pragma once

#include <cstdint>

namespace velmor
{
/** The frequency axis of masks and spectrograms. */
enum class FrequencyScale : std::int32_t
{
    Mel = 0,
    Logarithmic = 1,
    Linear = 2,
    Bark = 3
};
} // namespace velmor
