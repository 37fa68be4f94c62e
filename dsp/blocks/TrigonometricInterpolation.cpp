#include "dsp/blocks/TrigonometricInterpolation.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
double TrigonometricInterpolation::evaluate(double x) const
{
    const size_t n = m_points.size();
    if (n == 0)
        return 0.0;

    size_t i = 0;
    while (i < n && !(m_points[i].x > x))
        ++i;
    if (i == n)
        return m_points[n - 1].y;
    if (i == 0)
        return m_points[0].y;

    const Coordinate2D& p0 = m_points[i - 1];
    const Coordinate2D& p1 = m_points[i];
    const double dx = p1.x - p0.x;
    const double dy = p1.y - p0.y;
    constexpr double pi = 3.14159265358979323846;
    double a0 = 0.0;
    double a1 = pi;
    if (dy != 0.0 && dx != 0.0)
    {
        // Where a neighbouring interval continues in the same direction the curve keeps a slope
        // through the point; at a turning point the atan2 is negative and the end stays flat.
        if (i >= 2)
        {
            const Coordinate2D& before = m_points[i - 2];
            a0 = std::max(0.0, std::atan2((p0.y - before.y) / dy, (p0.x - before.x) / dx));
        }
        if (i < n - 1)
        {
            const Coordinate2D& after = m_points[i + 1];
            a1 = pi - std::max(0.0, std::atan2((after.y - p1.y) / dy, (after.x - p1.x) / dx));
        }
    }
    const double t = dx != 0.0 ? (x - p0.x) / dx : 0.0;
    return p0.y + dy * (std::cos(a0 + (a1 - a0) * t) - std::cos(a0)) / (std::cos(a1) - std::cos(a0));
}
} // namespace velmor::audio
