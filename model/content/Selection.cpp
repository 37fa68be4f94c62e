/*
 * Expands a selection with harmonics into an explicit time-frequency geometry and answers range
 * and emptiness queries from the result. applyHarmonics builds rectangles from the plain ranges,
 * or shifts copies of an existing geometry and unites them, then derives the frequency range from
 * what it built. It works on a copy, so the selection itself stays unchanged.
 */
#include "model/content/Selection.h"

#include "neural/selection/TimeFrequencyGeometry.h"

#include <algorithm>
#include <limits>

namespace velmor
{
namespace
{
using audio::TimeFrequencyGeometry;

/** The lowest and highest frequency of the polygon at time x: the vertex itself and every point
    where an edge of the outer ring meets that time. */
std::pair<double, double> verticalExtent(const TimeFrequencyGeometry::Polygon& polygon,
                                         const TimeFrequencyGeometry::Point& vertex)
{
    double low = vertex.y;
    double high = vertex.y;
    const auto& ring = polygon.outer;
    for (size_t i = 0; i < ring.size(); ++i)
    {
        const auto& p = ring[i];
        // The modulo joins the last vertex to the first, so the closing edge is tested too.
        const auto& q = ring[(i + 1) % ring.size()];
        if (vertex.x < std::min(p.x, q.x) || vertex.x > std::max(p.x, q.x))
            continue;
        // A vertical edge covers a whole span at this time, so both ends count. It also has to be
        // handled apart because the interpolation below would divide by zero.
        if (p.x == q.x)
        {
            low = std::min({low, p.y, q.y});
            high = std::max({high, p.y, q.y});
            continue;
        }
        const double y = p.y + (vertex.x - p.x) * (q.y - p.y) / (q.x - p.x);
        low = std::min(low, y);
        high = std::max(high, y);
    }
    return {low, high};
}

/** Adds the ring as a new path of the geometry, each vertex moved up by its own shift. */
void addShiftedRing(TimeFrequencyGeometry& target, const TimeFrequencyGeometry::Ring& ring,
                    const TimeFrequencyGeometry::Polygon& polygon, int k)
{
    bool first = true;
    for (const auto& vertex : ring)
    {
        const auto extent = verticalExtent(polygon, vertex);
        // Shifts by k times the centre of the polygon at this vertex's time. If it spans 100 to
        // 300 there, the centre is 200, and k = 1 gives 300 to 500: the centre doubles while the
        // height stays the same.
        const double y = vertex.y + k * (extent.first + extent.second) / 2.0;
        // Rounds to the nearest sample, halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        // The cast alone would cut towards zero.
        const auto time = static_cast<long long>(vertex.x < 0 ? vertex.x - 0.5 : vertex.x + 0.5);
        if (first)
            target.startPath(time, static_cast<float>(y));
        else
            target.addLineTo(time, static_cast<float>(y));
        first = false;
    }
}
} // namespace

types::Range<float> Selection::getFrequencyRange() const
{
    if (getProperty<int>(harmonicsProperty, 1) == 1)
        return m_frequencyRange;
    // The time passed only bounds a selection without a time range and does not affect the
    // frequencies.
    return applyHarmonics(std::numeric_limits<long long>::max()).m_frequencyRange;
}

bool Selection::isEmpty() const
{
    // A time range with any length is enough; the frequencies are looked at only when there is
    // none.
    if (m_hasTimeRange && m_timeRange.start != m_timeRange.end)
        return false;
    if (!m_hasFrequencyRange)
        return true;
    const auto extent = getFrequencyRange();
    return extent.start == extent.end;
}

Selection Selection::applyHarmonics(long long latestTime) const
{
    Selection result(*this);
    const int harmonics = getProperty<int>(harmonicsProperty, 1);
    const bool hasGeometry =
        hasProperty(geometryProperty) && getVariant(geometryProperty).holds<TimeFrequencyGeometry>();

    if (!hasGeometry && m_hasFrequencyRange)
    {
        TimeFrequencyGeometry geometry;
        const float low = m_frequencyRange.start;
        const float high = m_frequencyRange.end;
        const float centre = (low + high) / 2.0f;
        const long long t0 = m_hasTimeRange ? m_timeRange.start : 0;
        const long long t1 = m_hasTimeRange ? m_timeRange.end : latestTime;
        for (int k = 0; k < harmonics; ++k)
        {
            // Every copy keeps the height of the first. A range of 100 to 200 with 3 harmonics has
            // its centre at 150 and gives 100 to 200, 250 to 350 and 400 to 500, so the resulting
            // range is 100 to 500.
            const float shift = static_cast<float>(k) * centre;
            geometry.startPath(t0, low + shift);
            geometry.addLineTo(t1, low + shift);
            geometry.addLineTo(t1, high + shift);
            geometry.addLineTo(t0, high + shift);
        }
        geometry.closePath();
        result.m_frequencyRange = types::Range<float>(geometry.getLowestFrequency(), geometry.getHighestFrequency());
        result.m_hasFrequencyRange = true;
        result.setProperty(geometryProperty, geometry, true);
    }
    else if (hasGeometry && harmonics >= 2)
    {
        const auto source = getProperty<TimeFrequencyGeometry>(geometryProperty);
        // The fundamental's copy is the geometry itself; every further copy is united with it.
        TimeFrequencyGeometry united = source;
        for (int k = 1; k < harmonics; ++k)
        {
            TimeFrequencyGeometry shifted;
            // Each copy is shifted from the source, not from the union, whose extent already
            // includes earlier copies and would give wrong centres.
            for (const auto& polygon : source.getPolygons())
                addShiftedRing(shifted, polygon.outer, polygon, k);
            shifted.closePath();
            united.mergeGeometry(shifted);
        }
        result.m_frequencyRange = types::Range<float>(united.getLowestFrequency(), united.getHighestFrequency());
        result.m_hasFrequencyRange = true;
        result.setProperty(geometryProperty, united, true);
    }

    if (!m_hasTimeRange)
        result.m_timeRange = types::Range<long long>(0, latestTime);
    // The copies are now part of the geometry, so the count goes back to 1; otherwise applying
    // harmonics to the result would multiply them again.
    result.setProperty(harmonicsProperty, 1, true);
    return result;
}
} // namespace velmor
