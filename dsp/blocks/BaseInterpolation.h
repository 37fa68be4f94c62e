#pragma once

#include "dsp/signal/Signal.h"

#include <vector>

namespace velmor::audio
{
struct Coordinate2D
{
    double x = 0.0;
    double y = 0.0;
};

/** A smooth curve through control points given in ascending order of distinct x. */
class BaseInterpolation
{
public:
    explicit BaseInterpolation(std::vector<Coordinate2D> points);
    virtual ~BaseInterpolation() = default;

    /** One channel of count values at count equally spaced abscissas from from to to (count >= 2,
        or 0 for no samples). */
    virtual Signal<float> getSignal(int count, float from, float to) const;
    virtual double evaluate(double x) const = 0;

    const std::vector<Coordinate2D>& getPoints() const noexcept { return m_points; }

protected:
    std::vector<Coordinate2D> m_points;
};
} // namespace velmor::audio
