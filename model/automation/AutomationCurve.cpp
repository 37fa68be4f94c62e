/*
 * Evaluates a curve of breakpoints at one time or over a block of samples. Points live in an
 * immutable sorted list behind a shared pointer: setPoints and assignment swap in another list
 * under the mutex, while getValueAt and render take a pointer through getPoints and compute
 * without the lock. Both shape their segments with segmentValue, so bends follow the same formula.
 */
#include "model/automation/AutomationCurve.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
// The bend of one end of a segment: 1 at the near end, falling to 0 at the far end over
// 60 dB per unit of shape.
double bend(double shape, double x)
{
    // Shape 1 gives g = 0.001, and x = 0.5 then yields about 0.031. Shape 0 would divide zero by
    // zero, so callers test for a shape above 0 first.
    const double g = std::pow(10.0, -3.0 * shape);
    return (std::pow(g, x) - g) / (1.0 - g);
}

double segmentValue(const AutomationPoint& p, const AutomationPoint& q, double x)
{
    const double a = p.value;
    const double b = q.value;
    const double exit = p.exitShape > 0 ? bend(p.exitShape, 1.0 - x) : x;
    const double entry = q.entryShape > 0 ? bend(q.entryShape, x) : 1.0 - x;
    // Mixes both bends, weighted towards p's at the start and q's at the end. With both straight
    // it reduces to x * x + x * (1 - x) = x, a plain line.
    return ((1.0 - entry) * x + exit * (1.0 - x)) * (b - a) + a;
}
} // namespace

AutomationCurve::AutomationCurve(const AutomationCurve& other)
    : m_points(other.getPoints()), m_defaultValue(other.getDefaultValue())
{
}

AutomationCurve& AutomationCurve::operator=(const AutomationCurve& other)
{
    if (this != &other)
    {
        // Takes the other curve's lock and releases it before locking this one; holding both could
        // deadlock two curves assigned to each other.
        auto list = other.getPoints();
        m_defaultValue = other.getDefaultValue();
        std::lock_guard<std::mutex> lock(m_pointsMutex);
        m_points.swap(list);
    }
    return *this;
}

void AutomationCurve::setPoints(PointList points)
{
    // Stable, so points at one position keep their given order and can form a jump.
    std::stable_sort(points.begin(), points.end());
    auto list = std::make_shared<const PointList>(std::move(points));
    std::lock_guard<std::mutex> lock(m_pointsMutex);
    m_points.swap(list);
    // The old list goes when its last reader lets it go, after the lock.
}

std::shared_ptr<const AutomationCurve::PointList> AutomationCurve::getPoints() const
{
    std::lock_guard<std::mutex> lock(m_pointsMutex);
    return m_points;
}

float AutomationCurve::getValueAt(double time) const
{
    const auto list = getPoints();
    const auto& points = *list;
    if (points.empty())
        return m_defaultValue;
    // Finds the first point at or after time, so at a doubled position the first of the two values
    // is returned.
    const auto next = std::lower_bound(points.begin(), points.end(), time,
                                       [](const AutomationPoint& p, double t) { return p.position < t; });
    if (next == points.begin())
        return points.front().value;
    if (next == points.end())
        return points.back().value;
    const auto& p = *(next - 1);
    const auto& q = *next;
    if (q.position == p.position)
        return p.value;
    const double x = std::clamp((time - p.position) / (q.position - p.position), 0.0, 1.0);
    return static_cast<float>(segmentValue(p, q, x));
}

Signal32 AutomationCurve::generateCurve(int numChannels, int numSamples, const types::Range<double>& range) const
{
    numChannels = std::max(numChannels, 0);
    numSamples = std::max(numSamples, 0);
    std::vector<float> curve(static_cast<size_t>(numSamples));
    render(numSamples, range, curve.data());
    Signal32 result(numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        std::copy(curve.begin(), curve.end(), result.getWritePointer(c));
    return result;
}

void AutomationCurve::render(int numSamples, const types::Range<double>& range, float* out) const
{
    // A snapshot: an edit meanwhile hands the curve a new list and leaves this one whole.
    const auto list = getPoints();
    render(*list, m_defaultValue.load(), numSamples, range, out);
}

// Fills the head, each segment and the tail in turn. For range 0 to 10, 5 samples and points at 2
// and 6, the indices are 1 and 3: sample 0 holds the first value, 1 and 2 are interpolated, 3 and
// 4 hold the last.
void AutomationCurve::render(const PointList& points, float defaultValue, int numSamples,
                             const types::Range<double>& range, float* out)
{
    numSamples = std::max(numSamples, 0);
    const auto curve = out;
    std::fill_n(curve, numSamples, defaultValue);
    const double r0 = range.start;
    const double span = range.end - range.start;
    const bool usable = std::isfinite(r0) && std::isfinite(span) && span > 0;

    if (!points.empty() && numSamples > 0)
    {
        const auto n = static_cast<double>(numSamples);
        // Sample index of a time, clamped to [0, n] before the conversion so that points far
        // outside the range stay in int range.
        const auto index = [&](double t)
        {
            // For an empty range, points up to its start map to 0 and later ones to numSamples, so
            // the segment across the start fills the whole buffer.
            if (!usable)
                return t <= r0 ? 0 : numSamples;
            return static_cast<int>(std::clamp(std::trunc((t - r0) / span * n), 0.0, n));
        };

        std::fill_n(curve, index(points.front().position), points.front().value);
        for (size_t i = 1; i < points.size(); ++i)
        {
            const auto& p = points[i - 1];
            const auto& q = points[i];
            const int from = index(p.position);
            const int to = index(q.position);
            const double length = q.position - p.position;
            for (int j = from; j < to; ++j)
            {
                const double t = r0 + j * span / n;
                // Truncation can start a segment just before its point: in the range above, a
                // point at 2.5 gets index 1, which is time 2, and the clamp holds x at 0.
                const double x = length > 0 ? std::clamp((t - p.position) / length, 0.0, 1.0) : 1.0;
                curve[j] = static_cast<float>(segmentValue(p, q, x));
            }
        }
        std::fill(curve + index(points.back().position), curve + numSamples, points.back().value);
    }
}
} // namespace velmor::audio
