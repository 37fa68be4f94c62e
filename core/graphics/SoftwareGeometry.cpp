/*
 * Records figures in a JUCE path and derives from it, on demand, a second path for fills in which
 * open figures are closed. The building methods append to the first path and drop the second,
 * which getFillPath rebuilds at the next request and keeps until the geometry changes again. The
 * current point is tracked separately, beside the path.
 */
#include "core/graphics/SoftwareGeometry.h"

#include <juce_graphics/juce_graphics.h>

namespace velmor::graphics
{
SoftwareGeometry::SoftwareGeometry() : m_path(std::make_unique<juce::Path>())
{
    m_path->setUsingNonZeroWinding(true);
}

SoftwareGeometry::~SoftwareGeometry() = default;

void SoftwareGeometry::beginFigure(const Point& start, FillMode, bool)
{
    m_fillPath.reset();
    m_path->startNewSubPath(start.x, start.y);
    m_current = start;
    m_figureStart = start;
}

void SoftwareGeometry::endFigure(bool closed)
{
    // An open figure adds nothing to the path, so the cached fill path stays valid and the current
    // point stays at the figure's last end.
    if (!closed)
        return;
    m_fillPath.reset();
    m_path->closeSubPath();
    m_current = m_figureStart;
}

void SoftwareGeometry::addLineTo(const Point& point)
{
    m_fillPath.reset();
    m_path->lineTo(point.x, point.y);
    m_current = point;
}

void SoftwareGeometry::addBezierTo(const Point& control1, const Point& control2, const Point& end)
{
    m_fillPath.reset();
    m_path->cubicTo(control1.x, control1.y, control2.x, control2.y, end.x, end.y);
    m_current = end;
}

// Although const, this may write the cache. The returned reference is valid only until the next
// call that changes the geometry.
const juce::Path& SoftwareGeometry::getFillPath() const
{
    if (m_fillPath != nullptr)
        return *m_fillPath;

    // JUCE's edge tables leave an open figure's closing edge out, which would fill it wrongly.
    auto closed = std::make_unique<juce::Path>();
    closed->setUsingNonZeroWinding(true);
    bool open = false;
    for (juce::Path::Iterator it(*m_path); it.next();)
    {
        switch (it.elementType)
        {
        case juce::Path::Iterator::startNewSubPath:
            // A new figure starts while the last one is still open, so that one is closed first.
            // Lines from (0, 0) to (4, 0) to (4, 3) gain the edge back to (0, 0).
            if (open)
                closed->closeSubPath();
            closed->startNewSubPath(it.x1, it.y1);
            open = true;
            break;
        case juce::Path::Iterator::lineTo:
            closed->lineTo(it.x1, it.y1);
            break;
        case juce::Path::Iterator::quadraticTo:
            closed->quadraticTo(it.x1, it.y1, it.x2, it.y2);
            break;
        case juce::Path::Iterator::cubicTo:
            closed->cubicTo(it.x1, it.y1, it.x2, it.y2, it.x3, it.y3);
            break;
        case juce::Path::Iterator::closePath:
            closed->closeSubPath();
            open = false;
            break;
        }
    }
    // The last figure has no following start to trigger its closing.
    if (open)
        closed->closeSubPath();
    m_fillPath = std::move(closed);
    return *m_fillPath;
}

Point SoftwareGeometry::getCurrentPoint() const
{
    return m_current;
}
} // namespace velmor::graphics
