#pragma once

#include <cstdint>

namespace velmor::audio
{
/** Audio time since the last parameter update, counted in whole samples: it stays exact however
    many hours a stream runs, where a running total of seconds would lose the short blocks in
    its rounding. */
class UpdateClock
{
public:
    void advance(std::int64_t samples) { m_samples += samples; }
    void restart() { m_samples = 0; }
    /** True once more than the given seconds have passed at the given rate. */
    bool hasPassed(double seconds, double rate) const { return static_cast<double>(m_samples) > seconds * rate; }
    std::int64_t getSamples() const { return m_samples; }

private:
    std::int64_t m_samples = 0;
};
} // namespace velmor::audio
