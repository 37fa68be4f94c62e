#pragma once

#include "core/graphics/IBaseGraphics.h"

namespace velmor::graphics
{
class BaseBitmapData;
class SoftwareBitmapData;

/** Draws into a SoftwareBitmapData with JUCE's software renderer.

    Paths are mapped by the current transform and placed with the origin at the bottom left of the
    bitmap, y growing upward. Text is laid out in the same coordinates with lines running towards
    growing y, so a one-byte bitmap copied bottom row first shows it upright. Fills are anti-aliased
    and use the non-zero winding rule.
*/
class SoftwareGraphicsContext : public IBaseGraphics
{
public:
    /** Throws std::invalid_argument unless bitmap is a SoftwareBitmapData. The bitmap must outlive
        the context. */
    explicit SoftwareGraphicsContext(BaseBitmapData* bitmap);
    ~SoftwareGraphicsContext() override;

    SoftwareGraphicsContext(const SoftwareGraphicsContext&) = delete;
    SoftwareGraphicsContext& operator=(const SoftwareGraphicsContext&) = delete;

    void beginDraw() override;
    void endDraw() override;
    /** Sets every byte of the bitmap to zero, that is transparent black. */
    void clearAll(const Color& colour) override;
    void setSolidBrush(const Color& colour) override;
    std::shared_ptr<Geometry> createGeometry() override;
    /** Throws std::invalid_argument for an empty geometry or one of another back end. */
    void fillGeometry(const std::shared_ptr<Geometry>& geometry) override;
    /** Strokes with a black pen one pixel wide; the style and the brush are not applied. */
    void strokeGeometry(const std::shared_ptr<Geometry>& geometry, const StrokeStyle& style) override;
    /** Typefaces come from the program's own font files; nothing to load. */
    bool loadTypeface(const std::string& name, const std::string& file) override;
    std::shared_ptr<Font> createFont(const std::string& name, const FontProperties& properties) override;
    void setFont(const std::shared_ptr<Font>& font) override;
    /** Lays the text out in rect (top above bottom, in drawing coordinates) in black, wrapping at
        the rectangle's width; the current transform is not applied. Throws std::runtime_error
        without a font of this back end. */
    void drawText(const Rectangle& rect, const std::string& utf8Text, TextAlignment horizontal,
                  TextAlignment vertical) override;
    void setTransform(const AffineTransform& transform) override;
    /** A geometry of another back end is ignored when drawing. */
    void setClippingGeometry(std::shared_ptr<Geometry> geometry) override;

protected:
    SoftwareBitmapData& m_bitmap;
    Color m_brush = StockColors::Black;
    AffineTransform m_transform;
    std::shared_ptr<Geometry> m_clippingGeometry;
    std::shared_ptr<Font> m_font;
};
} // namespace velmor::graphics
