#pragma once

namespace velmor::types
{
/** A (start, end) pair; for sample ranges the end is exclusive. */
template <typename T> struct Range
{
    T start{};
    T end{};

    constexpr Range() = default;
    constexpr Range(T rangeStart, T rangeEnd) : start(rangeStart), end(rangeEnd) {}

    constexpr T getLength() const { return end - start; }
    constexpr bool operator==(const Range& other) const { return start == other.start && end == other.end; }
    constexpr bool operator!=(const Range& other) const { return !(*this == other); }
};
} // namespace velmor::types
