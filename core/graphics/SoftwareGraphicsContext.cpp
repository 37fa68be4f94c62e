#include "core/graphics/SoftwareGraphicsContext.h"

#include "core/graphics/SoftwareBitmapData.h"
#include "core/graphics/SoftwareFont.h"
#include "core/graphics/SoftwareGeometry.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace velmor::graphics
{
namespace
{
SoftwareBitmapData& checkedBitmap(BaseBitmapData* bitmap)
{
    auto* software = dynamic_cast<SoftwareBitmapData*>(bitmap);
    if (software == nullptr)
        throw std::invalid_argument("In SoftwareGraphicsContext::SoftwareGraphicsContext: Bitmap is of incorrect type");
    return *software;
}

// JUCE's origin is the top left; ours is the bottom left with y growing upward.
juce::AffineTransform toDevice(const SoftwareBitmapData& bitmap)
{
    return juce::AffineTransform(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, static_cast<float>(bitmap.getBitmapHeight()));
}

juce::AffineTransform toJuce(const AffineTransform& t)
{
    return juce::AffineTransform(t.m11, t.m21, t.dx, t.m12, t.m22, t.dy);
}

juce::Justification horizontalJustification(TextAlignment alignment)
{
    switch (alignment)
    {
    case TextAlignment::Near:
        return juce::Justification::left;
    case TextAlignment::Centre:
        return juce::Justification::horizontallyCentred;
    case TextAlignment::Far:
        return juce::Justification::right;
    default:
        return juce::Justification::horizontallyJustified;
    }
}
} // namespace

SoftwareGraphicsContext::SoftwareGraphicsContext(BaseBitmapData* bitmap) : m_bitmap(checkedBitmap(bitmap))
{
    if (m_bitmap.getImage() == nullptr)
        throw std::invalid_argument("In SoftwareGraphicsContext::SoftwareGraphicsContext: Bitmap is of incorrect type");
    setSolidBrush(StockColors::Black);
    setFont(createFont("Verdana", FontProperties{12.0f, 2, 0}));
}

SoftwareGraphicsContext::~SoftwareGraphicsContext() = default;

void SoftwareGraphicsContext::beginDraw() {}

void SoftwareGraphicsContext::endDraw() {}

void SoftwareGraphicsContext::clearAll(const Color&)
{
    if (auto* pixels = m_bitmap.createBitmapDataPointer())
        std::memset(pixels, 0, m_bitmap.getBufferSize());
    m_bitmap.releaseBitmapDataPointer();
}

void SoftwareGraphicsContext::setSolidBrush(const Color& colour)
{
    m_brush = colour;
}

std::shared_ptr<Geometry> SoftwareGraphicsContext::createGeometry()
{
    return std::make_shared<SoftwareGeometry>();
}

namespace
{
// Clips g to the clipping geometry mapped as paths are.
void applyClip(juce::Graphics& g, const std::shared_ptr<Geometry>& clipping, const juce::AffineTransform& transform)
{
    if (auto* clip = dynamic_cast<SoftwareGeometry*>(clipping.get()))
        g.reduceClipRegion(clip->getFillPath(), transform);
}

inline int multiply255(int a, int b)
{
    return (a * b + 127) / 255;
}

// Blends a straight colour, scaled by the edge table's coverage, over the bitmap's pixels.
class CoverageBlender
{
public:
    CoverageBlender(SoftwareBitmapData& bitmap, const Color& colour)
        : m_pixels(bitmap.createBitmapDataPointer()), m_width(bitmap.getBitmapWidth()),
          m_height(bitmap.getBitmapHeight()), m_bytesPerPixel(bitmap.getBytesPerPixel())
    {
        auto level = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        const float alpha = std::clamp(colour.alpha, 0.0f, 1.0f);
        m_alpha = level(alpha);
        m_blue = level(colour.blue * alpha);
        m_green = level(colour.green * alpha);
        m_red = level(colour.red * alpha);
    }

    // The edge table is one pixel larger on every side and shifted by one pixel.
    void setEdgeTableYPos(int y) noexcept
    {
        y -= 1;
        m_row = y >= 0 && y < m_height ? m_pixels + static_cast<std::size_t>(y) * m_width * m_bytesPerPixel : nullptr;
    }

    void handleEdgeTablePixel(int x, int coverage) noexcept { blend(x, coverage); }
    void handleEdgeTablePixelFull(int x) noexcept { blend(x, 255); }
    void handleEdgeTableLine(int x, int width, int coverage) noexcept
    {
        if (m_bytesPerPixel != 1)
        {
            for (int i = 0; i < width; ++i)
                blend(x + i, coverage);
            return;
        }
        // A run of one level over one-byte pixels: the level's blend once, an opaque run set.
        const int first = std::max(x - 1, 0), end = std::min(x - 1 + width, m_width);
        if (m_row == nullptr || first >= end)
            return;
        const int alpha = multiply255(m_alpha, coverage);
        if (alpha == 255)
        {
            std::memset(m_row + first, 255, static_cast<std::size_t>(end - first));
            return;
        }
        const int keep = 255 - alpha;
        for (auto* pixel = m_row + first; pixel != m_row + end; ++pixel)
            *pixel = static_cast<std::uint8_t>(alpha + multiply255(*pixel, keep));
    }
    void handleEdgeTableLineFull(int x, int width) noexcept { handleEdgeTableLine(x, width, 255); }

private:
    void blend(int x, int coverage) noexcept
    {
        x -= 1;
        if (m_row == nullptr || x < 0 || x >= m_width)
            return;
        const int alpha = multiply255(m_alpha, coverage);
        const int keep = 255 - alpha;
        auto* pixel = m_row + static_cast<std::size_t>(x) * m_bytesPerPixel;
        if (m_bytesPerPixel == 1)
        {
            pixel[0] = static_cast<std::uint8_t>(alpha + multiply255(pixel[0], keep));
            return;
        }
        const int source[4] = {m_blue, m_green, m_red, m_alpha};
        for (int c = 0; c < 4; ++c)
            pixel[c] = static_cast<std::uint8_t>(
                std::min(255, multiply255(source[c], coverage) + multiply255(pixel[c], keep)));
    }

    std::uint8_t* m_pixels;
    std::uint8_t* m_row = nullptr;
    int m_width;
    int m_height;
    int m_bytesPerPixel;
    int m_alpha = 0, m_blue = 0, m_green = 0, m_red = 0;
};

// Fills with our own blending rather than JUCE's renderer: its edge tables stop a fraction of a
// pixel short of the clip's right edge, which would leave the last column short of full coverage.
// The table therefore reaches one pixel past the bitmap on every side; it is shifted so that it
// starts at 0, as its iteration rounds negative positions the wrong way.
void fillPath(SoftwareBitmapData& bitmap, const juce::Path& path, const juce::AffineTransform& transform,
              const std::shared_ptr<Geometry>& clipping, const juce::AffineTransform& clipTransform,
              const Color& colour)
{
    const auto shift = juce::AffineTransform::translation(1.0f, 1.0f);
    const auto mapping = transform.followedBy(shift);
    // Both tables cover only the path's rows and columns (and a margin): a table as large as the
    // bitmap costs its whole size to set up, however small the path, and a waveform is filled in
    // many narrow parts. Edge positions do not depend on where the table starts, and where no
    // edge is clamped at its border the coverage is the same.
    const juce::Rectangle<int> whole(0, 0, bitmap.getBitmapWidth() + 2, bitmap.getBitmapHeight() + 2);
    const auto area = path.getBoundsTransformed(mapping)
                          .expanded(2.0f)
                          .getIntersection(whole.toFloat())
                          .getSmallestIntegerContainer()
                          .getIntersection(whole);
    if (area.isEmpty())
        return;
    juce::EdgeTable table(area, path, mapping);
    if (auto* clip = dynamic_cast<SoftwareGeometry*>(clipping.get()))
        table.clipToEdgeTable(juce::EdgeTable(area, clip->getFillPath(), clipTransform.followedBy(shift)));
    CoverageBlender blender(bitmap, colour);
    table.iterate(blender);
}
} // namespace

void SoftwareGraphicsContext::fillGeometry(const std::shared_ptr<Geometry>& geometry)
{
    auto* software = dynamic_cast<SoftwareGeometry*>(geometry.get());
    if (software == nullptr)
        throw std::invalid_argument("In SoftwareGraphicsContext::fillGeometry: geometry is of incorrect type");

    const auto transform = toJuce(m_transform).followedBy(toDevice(m_bitmap));
    fillPath(m_bitmap, software->getFillPath(), transform, m_clippingGeometry, transform, m_brush);
}

void SoftwareGraphicsContext::strokeGeometry(const std::shared_ptr<Geometry>& geometry, const StrokeStyle&)
{
    auto* software = dynamic_cast<SoftwareGeometry*>(geometry.get());
    if (software == nullptr)
        throw std::invalid_argument("In SoftwareGraphicsContext::strokeGeometry: geometry is of incorrect type");

    const auto transform = toJuce(m_transform).followedBy(toDevice(m_bitmap));
    // The pen is one device pixel wide whatever the transform, so the path is mapped first.
    auto mapped = software->getPath();
    mapped.applyTransform(transform);
    juce::Path outline;
    juce::PathStrokeType(1.0f).createStrokedPath(outline, mapped);
    fillPath(m_bitmap, outline, {}, m_clippingGeometry, transform, StockColors::Black);
}

bool SoftwareGraphicsContext::loadTypeface(const std::string&, const std::string&)
{
    return true;
}

std::shared_ptr<Font> SoftwareGraphicsContext::createFont(const std::string& name, const FontProperties& properties)
{
    return std::make_shared<SoftwareFont>(name, properties.size);
}

void SoftwareGraphicsContext::setFont(const std::shared_ptr<Font>& font)
{
    m_font = font;
}

void SoftwareGraphicsContext::drawText(const Rectangle& rect, const std::string& utf8Text, TextAlignment horizontal,
                                       TextAlignment vertical)
{
    auto* font = dynamic_cast<SoftwareFont*>(m_font.get());
    if (font == nullptr)
        throw std::runtime_error("In SoftwareGraphicsContext::drawText: Current font is null or of invalid type");
    if (!font->hasTypeface())
        return;

    std::lock_guard<std::mutex> lock(SoftwareFont::getTextLock());
    const auto& juceFont = font->getJuceFont();
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText(juceFont, juce::String::fromUTF8(utf8Text.c_str()), rect.left, 0.0f, rect.right - rect.left,
                            horizontalJustification(horizontal));

    // Height from the top of the first line to the bottom of the last (ascent + descent for one).
    float textHeight = 0.0f;
    if (glyphs.getNumGlyphs() > 0)
    {
        float firstBaseline = glyphs.getGlyph(0).getBaselineY();
        float lastBaseline = firstBaseline;
        for (int i = 1; i < glyphs.getNumGlyphs(); ++i)
        {
            firstBaseline = std::min(firstBaseline, glyphs.getGlyph(i).getBaselineY());
            lastBaseline = std::max(lastBaseline, glyphs.getGlyph(i).getBaselineY());
        }
        textHeight = (lastBaseline + juceFont.getDescent()) - (firstBaseline - juceFont.getAscent());
    }

    const float freeSpace = (rect.bottom - rect.top) - textHeight;
    float offset = 0.0f;
    if (vertical == TextAlignment::Far)
        offset = freeSpace;
    else if (vertical == TextAlignment::Centre)
        offset = freeSpace / 2.0f;

    const auto toBitmap = toDevice(m_bitmap);
    juce::Graphics g(*m_bitmap.getImage());
    applyClip(g, m_clippingGeometry, toJuce(m_transform).followedBy(toBitmap));
    g.setColour(juce::Colours::black);
    // Lines run towards growing y in our coordinates, glyphs upright when y = 0 is read first.
    const auto placement =
        juce::AffineTransform::translation(0.0f, rect.top + offset + juceFont.getAscent()).followedBy(toBitmap);
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        glyphs.getGlyph(i).draw(g, placement);
}

void SoftwareGraphicsContext::setTransform(const AffineTransform& transform)
{
    m_transform = transform;
}

void SoftwareGraphicsContext::setClippingGeometry(std::shared_ptr<Geometry> geometry)
{
    m_clippingGeometry = std::move(geometry);
}
} // namespace velmor::graphics
