/*
 * Turns the points into cubic pieces once, in the constructor, so that evaluate() only has to pick
 * a piece and compute its polynomial. The constructor solves a tridiagonal system for the
 * quadratic coefficients and derives the other coefficients from them. The x values must be
 * strictly ascending, because their differences are used as divisors.
 */
#include "dsp/blocks/SplineInterpolation.h"

#include <utility>

namespace velmor::audio
{
SplineInterpolation::SplineInterpolation(std::vector<Coordinate2D> points) : BaseInterpolation(std::move(points))
{
    const int n = static_cast<int>(m_points.size());
    const int m = n - 1;
    // Fewer than two points make no segment; evaluate() then returns the lone point's y, or 0
    // without points.
    if (m < 1)
        return;

    const auto X = [this](int k) { return m_points[static_cast<size_t>(k)].x; };
    const auto Y = [this](int k) { return m_points[static_cast<size_t>(k)].y; };

    std::vector<double> h(static_cast<size_t>(m));
    for (int k = 0; k < m; ++k)
        h[static_cast<size_t>(k)] = X(k + 1) - X(k);

    std::vector<double> mu(static_cast<size_t>(n), 0.0);
    std::vector<double> z(static_cast<size_t>(n), 0.0);
    for (int k = 1; k < m; ++k)
    {
        const auto i = static_cast<size_t>(k);
        const double alpha = 3.0 * (Y(k + 1) - Y(k)) / h[i] - 3.0 * (Y(k) - Y(k - 1)) / h[i - 1];
        const double l = 2.0 * (X(k + 1) - X(k - 1)) - h[i - 1] * mu[i - 1];
        mu[i] = h[i] / l;
        z[i] = (alpha - h[i - 1] * z[i - 1]) / l;
    }

    // The extra last entry stays 0 and starts the back substitution.
    std::vector<double> c(static_cast<size_t>(n), 0.0);
    m_segments.resize(static_cast<size_t>(m));
    for (int k = m - 1; k >= 0; --k)
    {
        const auto i = static_cast<size_t>(k);
        c[i] = z[i] - mu[i] * c[i + 1];
        Segment& s = m_segments[i];
        s.a = Y(k);
        s.b = (Y(k + 1) - Y(k)) / h[i] - h[i] * (c[i + 1] + 2.0 * c[i]) / 3.0;
        s.c = c[i];
        s.d = (c[i + 1] - c[i]) / 3.0 / h[i];
        s.x = X(k);
    }
}

double SplineInterpolation::evaluate(double x) const
{
    if (m_segments.empty())
        return m_points.empty() ? 0.0 : m_points.front().y;

    // Stops one past the last segment that starts at or before x.
    size_t s = 0;
    while (s < m_segments.size() && !(m_segments[s].x > x))
        ++s;
    const Segment& segment = m_segments[s == 0 ? 0 : s - 1];
    const double t = x - segment.x;
    return ((segment.a + segment.b * t) + segment.c * t * t) + t * t * segment.d * t;
}
} // namespace velmor::audio
