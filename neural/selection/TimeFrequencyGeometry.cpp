/*
 * Keeps a drawn selection as polygons over time and frequency and combines such selections through
 * Boost.Geometry. A path grows point by point with startPath and addLineTo, and closePath then
 * gives its rings the direction and closing point that the set operations expect. Merging and
 * clipping convert the polygons to Boost's types, check them, compute into a separate result and
 * store it only on success, so a failure leaves polygons and bounding box as they were.
 * getCommandList turns the stored rings into drawing steps.
 */
#include "neural/selection/TimeFrequencyGeometry.h"

// Boost.Geometry's envelope code trips a false maybe-uninitialized warning in GCC 12.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace velmor::audio
{
namespace
{
namespace bg = boost::geometry;
using BoostPoint = bg::model::d2::point_xy<double>;
// Clockwise outer rings, closed rings: Boost's defaults.
using BoostPolygon = bg::model::polygon<BoostPoint>;
using BoostMultiPolygon = bg::model::multi_polygon<BoostPolygon>;
using BoostRing = BoostPolygon::ring_type;

BoostRing toBoost(const TimeFrequencyGeometry::Ring& ring)
{
    BoostRing result;
    result.reserve(ring.size());
    for (const auto& p : ring)
        result.push_back(BoostPoint(p.x, p.y));
    return result;
}

TimeFrequencyGeometry::Ring fromBoost(const BoostRing& ring)
{
    TimeFrequencyGeometry::Ring result;
    result.reserve(ring.size());
    for (const auto& p : ring)
        result.push_back({p.x(), p.y()});
    return result;
}

BoostMultiPolygon toBoost(const std::vector<TimeFrequencyGeometry::Polygon>& polygons)
{
    // Rings are copied point by point, neither closed nor turned, so set operations rely on an
    // earlier correction.
    BoostMultiPolygon result;
    result.reserve(polygons.size());
    for (const auto& polygon : polygons)
    {
        BoostPolygon p;
        p.outer() = toBoost(polygon.outer);
        for (const auto& inner : polygon.inners)
            p.inners().push_back(toBoost(inner));
        result.push_back(std::move(p));
    }
    return result;
}

std::vector<TimeFrequencyGeometry::Polygon> fromBoost(const BoostMultiPolygon& polygons)
{
    std::vector<TimeFrequencyGeometry::Polygon> result;
    result.reserve(polygons.size());
    for (const auto& polygon : polygons)
    {
        TimeFrequencyGeometry::Polygon p;
        p.outer = fromBoost(polygon.outer());
        for (const auto& inner : polygon.inners())
            p.inners.push_back(fromBoost(inner));
        result.push_back(std::move(p));
    }
    return result;
}

bool hasFiniteCoordinates(const std::vector<TimeFrequencyGeometry::Polygon>& polygons)
{
    auto finite = [](const TimeFrequencyGeometry::Ring& ring)
    {
        return std::all_of(ring.begin(), ring.end(),
                           [](const auto& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    };
    return std::all_of(polygons.begin(), polygons.end(),
                       [&](const auto& p)
                       { return finite(p.outer) && std::all_of(p.inners.begin(), p.inners.end(), finite); });
}

// Boost's set operations silently drop or mangle self-intersecting rings (a lasso drawn across
// itself), or throw on coordinates they cannot scale; such input must not replace a selection.
bool canTakePartInSetOperations(const BoostMultiPolygon& polygons)
{
    // Given one argument, bg::intersects tests a geometry against itself.
    return std::none_of(polygons.begin(), polygons.end(), [](const BoostPolygon& p) { return bg::intersects(p); });
}

// Finite and free of self-intersections: safe for a set operation, on either side of it.
bool canTakePartInSetOperations(const std::vector<TimeFrequencyGeometry::Polygon>& polygons)
{
    // Coordinates are checked before anything reaches Boost, and an exception during the test
    // below counts as a no. An empty list passes.
    if (!hasFiniteCoordinates(polygons))
        return false;
    try
    {
        return canTakePartInSetOperations(toBoost(polygons));
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::int64_t roundHalfAwayFromZero(double x)
{
    // The cast drops the fraction, so half is added away from zero first: 2.5 gives 3, -2.5 gives
    // -3 and 0.0 gives 0.
    return static_cast<std::int64_t>(x > 0.0 ? x + 0.5 : x - 0.5);
}

template <typename T> T clampInto(T value, T low, T high)
{
    return std::min(std::max(value, low), high);
}
} // namespace

// Each bound starts at the far end of its range, so the first point replaces all four, and merging
// in an empty geometry's box changes nothing. The highest frequency starts at -max() because min()
// of a float is a tiny positive number.
TimeFrequencyGeometry::TimeFrequencyGeometry()
    : m_lowestFrequency(std::numeric_limits<float>::max()), m_highestFrequency(-std::numeric_limits<float>::max()),
      m_firstTime(std::numeric_limits<std::int64_t>::max()), m_lastTime(std::numeric_limits<std::int64_t>::min())
{
}

void TimeFrequencyGeometry::includeInBounds(std::int64_t time, float frequency)
{
    m_lowestFrequency = std::min(frequency, m_lowestFrequency);
    m_highestFrequency = std::max(frequency, m_highestFrequency);
    m_firstTime = std::min(time, m_firstTime);
    m_lastTime = std::max(time, m_lastTime);
}

void TimeFrequencyGeometry::startPath(std::int64_t time, float frequency)
{
    // Earlier polygons stay; the new one goes last, where addLineTo extends it.
    m_closed = false;
    Polygon polygon;
    polygon.outer.push_back({static_cast<double>(time), static_cast<double>(frequency)});
    m_polygons.push_back(std::move(polygon));
    includeInBounds(time, frequency);
}

void TimeFrequencyGeometry::addLineTo(std::int64_t time, float frequency)
{
    // Returns before the bounds are touched, so a point without a path leaves no trace.
    if (m_polygons.empty())
        return;
    m_polygons.back().outer.push_back({static_cast<double>(time), static_cast<double>(frequency)});
    includeInBounds(time, frequency);
}

void TimeFrequencyGeometry::closePath()
{
    m_closed = true;
    auto polygons = toBoost(m_polygons);
    // Adds a missing closing point and reverses rings that run the wrong way: (0,100) (10,100)
    // (10,200) (0,200) becomes (0,100) (0,200) (10,200) (10,100) (0,100). Rings that cross
    // themselves are not untangled, and the bounding box needs no update because no new position
    // appears.
    bg::correct(polygons);
    m_polygons = fromBoost(polygons);
}

void TimeFrequencyGeometry::mergeGeometry(const TimeFrequencyGeometry& other)
{
    if (!other.m_closed)
    {
        // A path being drawn may cross itself, but its points must be numbers.
        if (!other.m_polygons.empty() && !hasFiniteCoordinates({other.m_polygons.back()}))
            return;
        m_lowestFrequency = std::min(m_lowestFrequency, other.m_lowestFrequency);
        m_highestFrequency = std::max(m_highestFrequency, other.m_highestFrequency);
        m_firstTime = std::min(m_firstTime, other.m_firstTime);
        m_lastTime = std::max(m_lastTime, other.m_lastTime);
        if (!other.m_polygons.empty())
        {
            // Appended without a union, since the ring is still unfinished; addLineTo and
            // closePath can carry on with it here.
            m_polygons.push_back(other.m_polygons.back());
            m_closed = false;
        }
        return;
    }

    // Our own polygons may hold a path that was appended open and closed later.
    if (!canTakePartInSetOperations(other.m_polygons) || !canTakePartInSetOperations(m_polygons))
        return;
    // Built apart from m_polygons, so an exception halfway loses nothing. Overlapping shapes
    // become one polygon, separate ones stay two, and an empty geometry takes over the other's
    // area.
    BoostMultiPolygon united;
    try
    {
        bg::union_(toBoost(m_polygons), toBoost(other.m_polygons), united);
    }
    catch (const std::exception&)
    {
        return;
    }

    m_lowestFrequency = std::min(m_lowestFrequency, other.m_lowestFrequency);
    m_highestFrequency = std::max(m_highestFrequency, other.m_highestFrequency);
    m_firstTime = std::min(m_firstTime, other.m_firstTime);
    m_lastTime = std::max(m_lastTime, other.m_lastTime);
    m_polygons = fromBoost(united);
}

void TimeFrequencyGeometry::clipGeometry(const types::Range<long long>& timeRange,
                                         const types::Range<float>& frequencyRange)
{
    const auto t0 = static_cast<std::int64_t>(timeRange.start);
    const auto t1 = static_cast<std::int64_t>(timeRange.end);
    const float fL = frequencyRange.start;
    const float fH = frequencyRange.end;

    BoostPolygon rectangle;
    rectangle.outer() = {BoostPoint(static_cast<double>(t0), fL), BoostPoint(static_cast<double>(t1), fL),
                         BoostPoint(static_cast<double>(t1), fH), BoostPoint(static_cast<double>(t0), fH)};
    // The four corners lack the closing point and may run the wrong way, depending on the order of
    // the limits; this settles both.
    bg::correct(rectangle);

    BoostMultiPolygon clipped;
    // The time limits are integers and so always finite; the frequency limits need the test.
    if (!canTakePartInSetOperations(m_polygons) || !std::isfinite(fL) || !std::isfinite(fH))
        return;
    try
    {
        bg::intersection(rectangle, toBoost(m_polygons), clipped);
    }
    catch (const std::exception&)
    {
        return;
    }

    m_polygons = fromBoost(clipped);
    // A box from 100 to 300 clipped to 200 to 500 becomes 200 to 300. One that lies wholly outside
    // collapses onto an edge: 600 to 900 becomes 500 to 500.
    m_firstTime = clampInto(m_firstTime, t0, t1);
    m_lastTime = clampInto(m_lastTime, t0, t1);
    m_lowestFrequency = clampInto(m_lowestFrequency, fL, fH);
    m_highestFrequency = clampInto(m_highestFrequency, fL, fH);
}

std::vector<TimeFrequencyGeometry::DrawingCommand> TimeFrequencyGeometry::getCommandList() const
{
    std::vector<DrawingCommand> commands;
    // A corrected ring of five points yields one MoveTo and four LineTo steps, the last of them
    // back at the start; the caller adds the CloseFigure.
    auto addRing = [&commands](const Ring& ring)
    {
        bool first = true;
        for (const auto& p : ring)
        {
            commands.push_back({first ? MoveTo : LineTo, roundHalfAwayFromZero(p.x), static_cast<float>(p.y)});
            first = false;
        }
    };

    for (std::size_t p = 0; p < m_polygons.size(); ++p)
    {
        addRing(m_polygons[p].outer);
        // Ends the list before a close is written. Earlier polygons get theirs even while the
        // geometry is open.
        if (p + 1 == m_polygons.size() && !m_closed)
            break;
        commands.push_back({CloseFigure, 0, 0.0f});
        for (const auto& inner : m_polygons[p].inners)
        {
            addRing(inner);
            commands.push_back({CloseFigure, 0, 0.0f});
        }
    }
    return commands;
}
} // namespace velmor::audio

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
