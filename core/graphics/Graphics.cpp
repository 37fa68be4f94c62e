/*
 * Turns a rectangle into a closed four-corner figure and passes it to setClippingGeometry, so it
 * replaces an earlier clip instead of being intersected with it.
 */
#include "core/graphics/Graphics.h"

namespace velmor::graphics
{
void Graphics::setClippingRectangle(const Rectangle& rect)
{
    auto geometry = createGeometry();
    geometry->beginFigure({rect.left, rect.top}, Geometry::FillMode::Winding, true);
    geometry->addLineTo({rect.right, rect.top});
    geometry->addLineTo({rect.right, rect.bottom});
    geometry->addLineTo({rect.left, rect.bottom});
    geometry->endFigure(true);
    setClippingGeometry(geometry);
}
} // namespace velmor::graphics
