#pragma once

#include "core/graphics/Font.h"
#include "core/graphics/Geometry.h"
#include "core/graphics/GraphicsTypes.h"

#include <memory>
#include <string>

namespace velmor::graphics
{
/** Drawing onto an off-screen bitmap, usable away from the message thread. A context and its
    bitmap belong to one thread at a time; different bitmaps may be drawn on different threads. */
class IBaseGraphics
{
public:
    virtual ~IBaseGraphics() = default;

    virtual void beginDraw() = 0;
    virtual void endDraw() = 0;
    virtual void clearAll(const Color& colour) = 0;
    virtual void setSolidBrush(const Color& colour) = 0;
    virtual std::shared_ptr<Geometry> createGeometry() = 0;
    virtual void fillGeometry(const std::shared_ptr<Geometry>& geometry) = 0;
    virtual void strokeGeometry(const std::shared_ptr<Geometry>& geometry, const StrokeStyle& style) = 0;
    virtual bool loadTypeface(const std::string& name, const std::string& file) = 0;
    virtual std::shared_ptr<Font> createFont(const std::string& name, const FontProperties& properties) = 0;
    virtual void setFont(const std::shared_ptr<Font>& font) = 0;
    virtual void drawText(const Rectangle& rect, const std::string& utf8Text, TextAlignment horizontal,
                          TextAlignment vertical) = 0;
    virtual void setTransform(const AffineTransform& transform) = 0;
    /** An empty pointer removes clipping. */
    virtual void setClippingGeometry(std::shared_ptr<Geometry> geometry) = 0;
};
} // namespace velmor::graphics
