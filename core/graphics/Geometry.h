#pragma once

#include "core/graphics/GraphicsTypes.h"

namespace velmor::graphics
{
/** A path of figures made of lines and cubic curves, filled with the non-zero winding rule. */
class Geometry
{
public:
    /** How a figure is meant to be filled; the software back end always uses non-zero winding. */
    enum class FillMode : int
    {
        Winding = 0,
        Alternate = 1
    };

    virtual ~Geometry() = default;

    virtual void beginFigure(const Point& start, FillMode mode, bool filled) = 0;
    /** Closes the figure back to its start only when closed is true. */
    virtual void endFigure(bool closed) = 0;
    virtual void addLineTo(const Point& point) = 0;
    virtual void addBezierTo(const Point& control1, const Point& control2, const Point& end) = 0;
    virtual Point getCurrentPoint() const = 0;
};
} // namespace velmor::graphics
