#pragma once

#include <cstdint>

namespace velmor::audio
{
/** The stored encoding of audio samples; kept as its int value in properties and files. */
enum class NumberFormat : std::int32_t
{
    /** Zero at 128, as in WAV files. */
    unsigned8 = 0,
    signed8 = 1,
    signed16 = 2,
    signed24 = 3,
    signed32 = 4,
    float32 = 5,
    float64 = 6
};

/** Bytes per stored sample, indexed by the NumberFormat value. */
inline constexpr int numberFormatBytesPerSample[] = {1, 1, 2, 3, 4, 4, 8};
} // namespace velmor::audio
