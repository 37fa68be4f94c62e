#pragma once

#include "core/types/Range.h"

#include <cstdint>
#include <vector>

namespace velmor::audio
{
/** A spectral selection: polygons over time (samples, x) and frequency (Hz, y), with a bounding
    box and a flag that says whether the last polygon is still an open path being drawn.

    Outer rings run clockwise and holes counter-clockwise once corrected, with the first point
    repeated at the end. The bounding box covers every point ever added and is not recomputed from
    the polygons; a clip clamps it into the clip rectangle.
*/
class TimeFrequencyGeometry
{
public:
    struct Point
    {
        double x = 0.0;
        double y = 0.0;
    };
    using Ring = std::vector<Point>;

    struct Polygon
    {
        Ring outer;
        std::vector<Ring> inners;
    };

    enum CommandKind : std::int32_t
    {
        MoveTo = 0,
        LineTo = 1,
        CloseFigure = 2
    };

    /** One step of the outline as a path: a point, or a close with time and frequency 0. */
    struct DrawingCommand
    {
        std::int32_t kind = MoveTo;
        std::int64_t time = 0;
        float frequency = 0.0f;
    };

    /** Closed, without polygons, with an inverted bounding box that the first point sets. */
    TimeFrequencyGeometry();

    /** Begins a new polygon (an open path) at the point. */
    void startPath(std::int64_t time, float frequency);
    /** Extends the last polygon; ignored when no path has been started. */
    void addLineTo(std::int64_t time, float frequency);

    /** Finishes drawing: the geometry becomes closed and every ring is closed and oriented. */
    void closePath();

    /** A closed other is united with this geometry's polygons; an open other's path being drawn
        is appended as it is and leaves this geometry open. When either side cannot be united
        (self-intersecting rings, coordinates out of range), or the open path has a coordinate
        that is not a number, this geometry is left unchanged. */
    void mergeGeometry(const TimeFrequencyGeometry& other);

    /** Keeps the parts inside the rectangle and clamps the bounding box into it. Polygons that
        cannot be clipped (self-intersecting rings, coordinates out of range) leave the geometry
        unchanged. */
    void clipGeometry(const types::Range<long long>& timeRange, const types::Range<float>& frequencyRange);

    /** The outline as path commands; the last polygon of an open geometry stays an open figure
        without its holes. Times are rounded half away from zero. */
    std::vector<DrawingCommand> getCommandList() const;

    bool isClosed() const noexcept { return m_closed; }
    float getLowestFrequency() const noexcept { return m_lowestFrequency; }
    float getHighestFrequency() const noexcept { return m_highestFrequency; }
    std::int64_t getFirstTime() const noexcept { return m_firstTime; }
    std::int64_t getLastTime() const noexcept { return m_lastTime; }
    const std::vector<Polygon>& getPolygons() const noexcept { return m_polygons; }
    bool hasPolygons() const noexcept { return !m_polygons.empty(); }

private:
    void includeInBounds(std::int64_t time, float frequency);

    bool m_closed = true;
    float m_lowestFrequency;
    float m_highestFrequency;
    std::int64_t m_firstTime;
    std::int64_t m_lastTime;
    std::vector<Polygon> m_polygons;
};
} // namespace velmor::audio
