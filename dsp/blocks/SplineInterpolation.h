#pragma once

#include "dsp/blocks/BaseInterpolation.h"

namespace velmor::audio
{
/** A natural cubic spline (second derivative 0 at both ends) through the points; outside them
    the end segments' cubics are extended. */
class SplineInterpolation : public BaseInterpolation
{
public:
    /** a + b t + c t^2 + d t^3 with t = x - the segment's start x. */
    struct Segment
    {
        double a = 0.0;
        double b = 0.0;
        double c = 0.0;
        double d = 0.0;
        double x = 0.0;
    };

    explicit SplineInterpolation(std::vector<Coordinate2D> points);

    double evaluate(double x) const override;

    const std::vector<Segment>& getSegments() const noexcept { return m_segments; }

private:
    std::vector<Segment> m_segments;
};
} // namespace velmor::audio
