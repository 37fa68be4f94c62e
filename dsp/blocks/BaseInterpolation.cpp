/*
 * Holds a curve's control points and samples the curve evenly through evaluate, which derived
 * classes supply.
 */
#include "dsp/blocks/BaseInterpolation.h"

#include <utility>

namespace velmor::audio
{
BaseInterpolation::BaseInterpolation(std::vector<Coordinate2D> points) : m_points(std::move(points)) {}

Signal<float> BaseInterpolation::getSignal(int count, float from, float to) const
{
    Signal<float> result(1, count > 0 ? count : 0);
    if (count < 1)
        return result;
    float* out = result.getWritePointer(0);
    const auto last = static_cast<float>(count - 1);
    for (int i = 0; i < count; ++i)
    {
        // Dividing by count - 1 puts the last sample on to itself: 5 values from 0 to 2 fall at 0,
        // 0.5, 1, 1.5 and 2.
        const float x = static_cast<float>(i) * (to - from) / last + from;
        out[i] = static_cast<float>(evaluate(x));
    }
    return result;
}
} // namespace velmor::audio
