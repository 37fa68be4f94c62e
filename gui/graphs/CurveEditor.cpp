/*
 * Draws curves, handles, a grid and cursor text in a unit square whose y axis grows upwards, and
 * turns mouse input into handle drags and selections. toPixels and toUnit translate between the
 * square and the component. When it can, paint works from two kept pictures, one with background,
 * grid and guide lines and one with the full frame, and compares keys to decide what to draw
 * again. mouseDown, mouseDrag and mouseUp take m_dragState through pressed and dragging, or
 * selecting, and back to idle, telling listeners on the way. m_curveLock guards the curves; the
 * handles are used without it.
 */
#include "gui/graphs/CurveEditor.h"

#include "dsp/signal/Signal32.h"
#include "gui/graphs/CurveRasteriser.h"
#include "gui/graphs/SoftwareTarget.h"
#include "gui/themes/BaseTheme.h"

#include <cmath>
#include <cstring>

using velmor::ui::BaseTheme;

namespace velmor::audio
{

namespace
{
// Five values land at x = 0, 0.25, 0.5, 0.75 and 1, with y taken as given. No values give an empty
// array.
juce::Array<juce::Point<float>> evenlySpread(float const* values, int n)
{
    // One value gives x = 0 / 0: such a curve is never drawn.
    juce::Array<juce::Point<float>> points;
    points.ensureStorageAllocated(n);
    for (auto i = 0; i < n; ++i)
        points.add({static_cast<float>(i) / static_cast<float>(n - 1), values[i]});
    return points;
}

/** The span in pixels that the unit square covers along one side; 0 when there is no room. */
float span(int length, float margin)
{
    return juce::jmax(0.0f, static_cast<float>(length - 1) - 2.0f * margin);
}

const juce::PathStrokeType curveStroke(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
} // namespace

// Takes the first channel. A signal without channels leaves the points empty, and paintCurves
// skips such a curve.
Curve::Curve(velmor::audio::Signal32 const& signal, int, juce::Colour line, juce::Colour fill, float width)
    : fillColour(fill), lineColour(line), thickness(width)
{
    if (signal.getNumChannels() > 0)
        points = evenlySpread(signal.getReadPointer(0), signal.getNumSamples());
}

Curve::Curve(juce::Array<float> const& values, juce::Colour line, juce::Colour fill, float)
    : points(evenlySpread(values.begin(), values.size())), fillColour(fill), lineColour(line)
{
}

// Shapes are one unit wide and centred on the origin, so paintHandles can scale them by the handle
// size. The triangle points down on screen; an orientation of 1 turns its tip from (0, 0.25) to
// (-0.25, 0), to the left. An unknown shape gives an empty path.
juce::Path CurveEditor::Handle::getPath() const
{
    juce::Path path;
    const auto polygon = [&path](std::initializer_list<juce::Point<float>> corners)
    {
        auto first = true;
        for (auto const& c : corners)
        {
            if (first)
                path.startNewSubPath(c);
            else
                path.lineTo(c);
            first = false;
        }
        path.closeSubPath();
    };
    switch (shape)
    {
    case circle:
    {
        // Control points at about 0.55 of the radius make each cubic curve a close match for a
        // quarter circle.
        const auto r = 0.5f, k = 0.275f;
        path.startNewSubPath(0.0f, -r);
        path.cubicTo(k, -r, r, -k, r, 0.0f);
        path.cubicTo(r, k, k, r, 0.0f, r);
        path.cubicTo(-k, r, -r, k, -r, 0.0f);
        path.cubicTo(-r, -k, -k, -r, 0.0f, -r);
        path.closeSubPath();
        break;
    }
    case square:
        path.addRectangle(-0.5f, -0.5f, 1.0f, 1.0f);
        break;
    case triangle:
        polygon({{-0.5f, -0.25f}, {0.0f, 0.25f}, {0.5f, -0.25f}});
        break;
    case tBar:
        polygon({{-0.5f, -0.25f},
                 {0.5f, -0.25f},
                 {0.5f, -0.05f},
                 {0.1f, -0.05f},
                 {0.1f, 0.25f},
                 {-0.1f, 0.25f},
                 {-0.1f, -0.05f},
                 {-0.5f, -0.05f}});
        break;
    default:
        return path;
    }
    path.applyTransform(
        juce::AffineTransform::rotation(static_cast<float>(orientation) * juce::MathConstants<float>::halfPi));
    return path;
}

CurveEditor::CurveEditor()
{
    setSize(320, 200);
    updateOpacity();
}

void CurveEditor::updateOpacity()
{
    // JUCE does not paint what lies behind an opaque component, so the flag may only be set while
    // the background colour covers everything.
    setOpaque(findColour(backgroundColourId).isOpaque());
}

void CurveEditor::colourChanged()
{
    m_frameKey.reset();
    updateOpacity();
}

void CurveEditor::lookAndFeelChanged()
{
    m_frameKey.reset();
    updateOpacity();
}

void CurveEditor::parentHierarchyChanged()
{
    // Without a look-and-feel of its own the editor uses that of its parents, so a new parent can
    // change the background colour.
    updateOpacity();
}

void CurveEditor::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void CurveEditor::removeListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

template <typename Call> void CurveEditor::tellListeners(Call&& call)
{
    // Last registered first; the size is taken anew before each call, so a listener that
    // changes the list ends the loop safely.
    for (auto i = static_cast<int>(m_listeners.size()); --i >= 0;)
    {
        // If a call empties the list of three, i drops from 2 to 0 and the loop ends instead of
        // reading past the end.
        call(*m_listeners[static_cast<size_t>(i)]);
        i = juce::jmin(i, static_cast<int>(m_listeners.size()));
    }
}

// May run on another thread than the painting, as far as the curves go. It asks for no repaint, so
// the new curve appears with the next one.
void CurveEditor::setCurve(int id, Curve const& curve)
{
    std::lock_guard<std::recursive_mutex> lock(m_curveLock);
    m_curves[id] = curve;
}

void CurveEditor::removeCurve(int id)
{
    {
        // The inner scope gives the lock back before the repaint is requested.
        std::lock_guard<std::recursive_mutex> lock(m_curveLock);
        if (m_curves.erase(id) == 0)
            return;
    }
    repaint();
}

bool CurveEditor::hasCurve(int id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_curveLock);
    return m_curves.count(id) != 0;
}

// Returns a copy, so the caller holds nothing that a later setCurve could change; an unknown id
// gives a default curve.
Curve CurveEditor::getCurve(int id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_curveLock);
    const auto it = m_curves.find(id);
    return it != m_curves.end() ? it->second : Curve();
}

void CurveEditor::unSelectHandles()
{
    for (auto& [id, handle] : handles)
        handle.selected = false;
}

juce::Array<int> CurveEditor::getSelectedHandleIds() const
{
    juce::Array<int> ids;
    for (auto const& [id, handle] : handles)
        if (handle.selected)
            ids.add(id);
    return ids;
}

// Values are held between -2 and 2, so points outside the square stay outside but at a bounded
// distance. With a width of 320 and a margin of 10 the span is 299, which puts x = 0 at 11 and x =
// 1 at 310.
juce::Point<float> CurveEditor::toPixels(juce::Point<float> unit) const
{
    // Not-a-number stays so and is left out by the painting; clamping would invent a place.
    return {1.0f + marginX + juce::jlimit(-2.0f, 2.0f, unit.x) * span(getWidth(), marginX),
            1.0f + marginY + (1.0f - juce::jlimit(-2.0f, 2.0f, unit.y)) * span(getHeight(), marginY)};
}

juce::Point<float> CurveEditor::toUnit(juce::Point<float> pixel) const
{
    // Without room for the square every point is its corner, never a division by zero.
    const auto w = span(getWidth(), marginX), h = span(getHeight(), marginY);
    const auto x = w > 0.0f ? (pixel.x - 1.0f - marginX) / w : 0.0f;
    const auto y = h > 0.0f ? 1.0f - (pixel.y - 1.0f - marginY) / h : 0.0f;
    // The clamp keeps a handle dragged beyond the square on its edge.
    return {juce::jlimit(0.0f, 1.0f, x), juce::jlimit(0.0f, 1.0f, y)};
}

// The hit area reaches a full handle size to each side of the centre, twice the drawn width: size
// 10 at x = 100 covers 90 to 109. Among overlapping handles the nearest centre wins, and on equal
// whole-pixel distances the first one met. The result -1 means none, so it cannot serve as a
// handle id.
int CurveEditor::getHandleFromPoint(juce::Point<int> const& point) const
{
    auto found = -1;
    auto best = std::numeric_limits<int>::max();
    for (auto const& [id, handle] : handles)
    {
        const auto centre = toPixels({handle.x, handle.y});
        if (!std::isfinite(centre.x) || !std::isfinite(centre.y))
            continue;
        const auto cx = static_cast<int>(centre.x), cy = static_cast<int>(centre.y);
        const auto s = static_cast<int>(handle.size);
        if (point.x < cx - s || point.x >= cx + s || point.y < cy - s || point.y >= cy + s)
            continue;
        const auto distance = static_cast<int>(std::hypot(point.x - cx, point.y - cy));
        if (distance < best)
        {
            best = distance;
            found = id;
        }
    }
    return found;
}

void CurveEditor::paintBackgroundAndGrid(juce::Graphics& g, std::vector<float> const& xs, std::vector<float> const& ys)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    g.setColour(findColour(backgroundColourId));
    g.fillRect(g.getClipBounds());

    g.setColour(findColour(gridColourId));
    // Axis-parallel lines as rectangles: the same area as a stroked line, without a path.
    for (auto x : xs)
        g.fillRect(juce::Rectangle<float>(toPixels({x, 0.0f}).x - 0.25f, 0.0f, 0.5f, h));
    for (auto y : ys)
        g.fillRect(juce::Rectangle<float>(0.0f, toPixels({0.0f, y}).y - 0.25f, w, 0.5f));
}

void CurveEditor::paint(juce::Graphics& g)
{
    // Attached axes supply the grid, so its lines follow the markers they show; the editor's own
    // positions count only without an axis.
    const auto xs = horizontalAxis != nullptr ? horizontalAxis->getCurrentMarkerPositions() : xGridPositions;
    const auto ys = verticalAxis != nullptr ? verticalAxis->getCurrentMarkerPositions() : yGridPositions;

    // Live curves repaint the editor every frame, while the background, the grid and the guide
    // lines rarely change: those are kept as an opaque picture, which costs a copy to draw.
    const auto background = findColour(backgroundColourId);
    // The pictures have no alpha and one pixel per component pixel, so they serve only over an
    // opaque background at scale 1. A selection in progress is painted directly, since its
    // rectangle is in neither key.
    const bool keepPicture = m_dragState != selecting && background.isOpaque() && getWidth() > 0 && getHeight() > 0 &&
                             g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    if (keepPicture)
    {
        // Handles enter this key only through their guide lines, so moving one without any leaves
        // the background picture valid.
        BackgroundKey key{getWidth(), getHeight(), background, findColour(gridColourId), xs, ys, {}, {}};
        for (auto const& [id, handle] : handles)
            if (handle.guideLines != 0)
            {
                key.guides.insert(key.guides.end(), {handle.x, handle.y, static_cast<float>(handle.guideLines)});
                key.guideColours.push_back(handle.colour.getARGB());
            }
        // Taken before the curves are drawn: if another thread sets a curve in between, the next
        // key differs and the frame is rendered again. A key taken afterwards could describe a
        // curve that the picture lacks.
        auto frameKey = makeFrameKey();
        if (!m_backgroundPicture.isValid() || !(key == m_backgroundKey))
        {
            // The frame is drawn over a copy of the background, so a new background makes it out
            // of date too.
            m_frameKey.reset();
            m_backgroundPicture =
                juce::Image(juce::Image::RGB, getWidth(), getHeight(), false, juce::SoftwareImageType());
            juce::Graphics pg(m_backgroundPicture);
            paintBackgroundAndGrid(pg, xs, ys);
            paintHandles(pg, false, true);
            m_backgroundKey = std::move(key);
        }
        // The curves are drawn over a copy of it, kept from frame to frame: their fills blend
        // straight into its pixels, and drawing it costs the same copy as the background did.
        if (!m_framePicture.isValid() || m_framePicture.getBounds() != m_backgroundPicture.getBounds())
        {
            m_framePicture = juce::Image(juce::Image::RGB, getWidth(), getHeight(), false, juce::SoftwareImageType());
            m_frameKey.reset();
        }
        // A panel repainted whole finds its curves and handles as they were: the last picture stands.
        if (!m_frameKey || !(*m_frameKey == frameKey))
        {
            ++m_frameRenderCount;
            const juce::Image::BitmapData from(m_backgroundPicture, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData to(m_framePicture, juce::Image::BitmapData::writeOnly);
            // Copied row by row, as rows may be padded. Both pictures have the same size and
            // format here, so one byte count fits both.
            for (auto y = 0; y < to.height; ++y)
                std::memcpy(to.getLinePointer(y), from.getLinePointer(y),
                            static_cast<size_t>(to.width * to.pixelStride));
            juce::Graphics fg(m_framePicture);
            paintCurves(fg, &to);
            paintOverlay(fg);
            m_frameKey = std::move(frameKey);
        }
        drawOpaquePicture(g, m_framePicture, getLocalBounds(), 0);
        return;
    }
    // Keeps the order of the kept pictures, with guide lines below the curves and handles above
    // them, so both ways of painting look alike.
    paintBackgroundAndGrid(g, xs, ys);
    if (m_dragState == selecting)
    {
        g.setColour(juce::Colour(0x1affffff));
        g.fillRect(m_selectionRectangle);
        g.setColour(juce::Colour(0x4cffffff));
        g.drawRect(m_selectionRectangle, 1);
    }
    paintHandles(g, false, true);
    paintCurves(g);
    paintOverlay(g);
}

// Whatever paintCurves or paintOverlay reads has to be compared here and filled in by
// makeFrameKey, or a change to it would leave the old picture standing. Not-a-number equals
// nothing, so a handle placed there has the frame rendered at each paint.
bool CurveEditor::FrameKey::operator==(FrameKey const& o) const
{
    const auto sameCurve = [](Curve const& a, Curve const& b)
    {
        return a.points == b.points && a.fillColour == b.fillColour && a.lineColour == b.lineColour &&
               a.thickness == b.thickness && a.fillBase == b.fillBase;
    };
    const auto sameHandle = [](Handle const& a, Handle const& b)
    {
        return a.x == b.x && a.y == b.y && a.size == b.size && a.shape == b.shape && a.orientation == b.orientation &&
               a.colour == b.colour && a.guideLines == b.guideLines && a.label == b.label && a.selected == b.selected &&
               a.selectable == b.selectable;
    };
    const auto sameMaps = [](auto const& a, auto const& b, auto const& same)
    {
        // The sizes are compared first because std::equal is given no end for the second map.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [&](auto const& x, auto const& y) { return x.first == y.first && same(x.second, y.second); });
    };
    return outline == o.outline && label == o.label && shadow == o.shadow && marginX == o.marginX &&
           marginY == o.marginY && hover == o.hover && active == o.active && dragState == o.dragState &&
           cursorText == o.cursorText && cursorTextVisible == o.cursorTextVisible &&
           crosshairVisible == o.crosshairVisible && cursorTextPosition == o.cursorTextPosition &&
           sameMaps(curves, o.curves, sameCurve) && sameMaps(handles, o.handles, sameHandle);
}

CurveEditor::FrameKey CurveEditor::makeFrameKey() const
{
    FrameKey key;
    {
        std::lock_guard<std::recursive_mutex> lock(m_curveLock);
        key.curves = m_curves;
    }
    key.handles = handles;
    key.outline = findColour(outlineColourId);
    key.label = findColour(handleLabelColourId);
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        key.shadow = theme->getShadowColour();
    key.marginX = marginX;
    key.marginY = marginY;
    key.hover = m_hoverHandleId;
    key.active = m_activeHandleId;
    key.dragState = m_dragState;
    key.cursorText = m_cursorText;
    key.cursorTextVisible = m_cursorTextVisible;
    key.crosshairVisible = m_crosshairVisible;
    key.cursorTextPosition = m_cursorTextPosition;
    return key;
}

void CurveEditor::paintOverlay(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // Has to come before paintCursorText: during a press or drag, paintHandles sets the place and
    // visibility of the text that is drawn next.
    paintHandles(g, true, false);
    paintCursorText(g);

    g.setColour(findColour(outlineColourId));
    g.drawRect(getLocalBounds(), 1);

    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        const auto shadow = theme->getShadowColour();
        if (shadow.getAlpha() > 0)
        {
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colour(0x00000000), 0.0f, 6.0f, false));
            g.fillRect(0.0f, 0.0f, w, 6.0f);
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colour(0x00000000), 6.0f, 0.0f, false));
            g.fillRect(0.0f, 0.0f, 6.0f, h);
        }
    }
}

void CurveEditor::paintCurves(juce::Graphics& g, juce::Image::BitmapData* target)
{
    // Held for the whole drawing, so a setCurve on another thread waits until the curves are
    // painted.
    std::lock_guard<std::recursive_mutex> lock(m_curveLock);
    const auto w = static_cast<float>(getWidth());
    for (auto const& [id, curve] : m_curves)
    {
        auto const& points = curve.points;
        if (points.size() < 2)
            continue;
        // The first and last points stand at the edges, so that the curve spans the width.
        juce::Array<juce::Point<float>> pixels;
        pixels.ensureStorageAllocated(points.size());
        for (auto i = 0; i < points.size(); ++i)
        {
            auto p = toPixels(points.getReference(i));
            if (i == 0)
                p.x = 0.0f;
            else if (i == points.size() - 1)
                p.x = w;
            // Undefined points are left out, and the line joins their neighbours directly.
            if (std::isfinite(p.x) && std::isfinite(p.y))
                pixels.add(p);
        }
        if (pixels.size() < 2)
            continue;
        // When strokeColumns returns false, a path is stroked instead. That path gets a thinned
        // copy, because the fill below still needs the full list of pixels.
        if (curve.lineColour.getAlpha() > 0 && !CurveRasteriser::strokeColumns(g, pixels, curve.thickness, getWidth(),
                                                                               getHeight(), curve.lineColour, target))
        {
            // Within a tenth of a pixel the line looks the same with far fewer segments.
            auto simplified = pixels;
            CurveRasteriser::simplify(simplified, 0.1f);
            juce::Path line;
            line.preallocateSpace(3 * simplified.size() + 3);
            line.startNewSubPath(simplified.getFirst());
            for (auto i = 1; i < simplified.size(); ++i)
                line.lineTo(simplified.getReference(i));
            g.setColour(curve.lineColour);
            auto stroke = curveStroke;
            stroke.setStrokeThickness(curve.thickness);
            g.strokePath(line, stroke);
        }
        if (curve.fillColour.getAlpha() > 0)
        {
            // Moves the base by the margin so that 0 and 1 reach the component's edges instead of
            // the square's. At a height of 200 with a margin of 10, a base of 0 gives 190 + 10 =
            // 200 and a base of 1 gives 11 - 10 = 1; 0.5 stays where it is.
            const auto base = toPixels({0.0f, curve.fillBase}).y - (2.0f * curve.fillBase - 1.0f) * marginY;
            // When the direct fill reports success the path is not needed; otherwise the polygon
            // runs from the base along the curve and back to it.
            if (CurveRasteriser::fillToBase(g, pixels, base, getWidth(), getHeight(), curve.fillColour, target))
                continue;
            juce::Path fill;
            fill.startNewSubPath(pixels.getFirst().x, base);
            for (auto const& p : pixels)
                fill.lineTo(p);
            fill.lineTo(pixels.getLast().x, base);
            fill.closeSubPath();
            g.setColour(curve.fillColour);
            g.fillPath(fill);
        }
    }
}

// The two flags let the guide lines go into the background picture and the shapes on top of the
// curves. Apart from drawing, this also updates the cursor text state for the active handle.
void CurveEditor::paintHandles(juce::Graphics& g, bool drawShapes, bool drawGuideLines)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    for (auto const& [id, handle] : handles)
    {
        const auto centre = toPixels({handle.x, handle.y});
        if (!std::isfinite(centre.x) || !std::isfinite(centre.y))
            continue;
        if (drawGuideLines)
        {
            g.setColour(handle.colour);
            if ((handle.guideLines & horizontalGuide) != 0)
                g.fillRect(juce::Rectangle<float>(0.0f, centre.y - 0.5f, w, 1.0f));
            if ((handle.guideLines & verticalGuide) != 0)
                g.fillRect(juce::Rectangle<float>(centre.x - 0.5f, 0.0f, 1.0f, h));
        }
        if (drawShapes)
        {
            auto colour = handle.colour;
            if (id == m_hoverHandleId)
            {
                // Takes each channel a third of the way to 255, so 0 becomes 85 and 255 stays.
                const auto lighten = [](juce::uint8 c) { return static_cast<juce::uint8>(255 - (255 - c) * 2 / 3); };
                colour = juce::Colour(lighten(colour.getRed()), lighten(colour.getGreen()), lighten(colour.getBlue()),
                                      colour.getAlpha());
            }
            const auto transform = juce::AffineTransform::scale(handle.size).translated(centre);
            const auto path = handle.getPath();
            if (handle.selected)
            {
                // The outline goes first and the fill covers its inner half. The transform applies
                // to the path and not to the stroke, so the outline keeps its thickness at any
                // handle size.
                g.setColour(juce::Colours::white);
                g.strokePath(path,
                             juce::PathStrokeType(2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                             transform);
            }
            g.setColour(colour);
            g.fillPath(path, transform);
            if (handle.label.isNotEmpty())
            {
                g.setColour(findColour(handleLabelColourId));
                g.setFont(handle.size);
                g.drawText(handle.label, juce::Rectangle<float>(handle.size, handle.size).withCentre(centre),
                           juce::Justification::centred, false);
            }
        }
        // While a handle is held, its text stays in view: below the handle in the upper half of
        // the square, above it otherwise. For size 10 that is 28 pixels down or 20 up from the
        // centre.
        if (m_dragState != idle && id == m_activeHandleId)
        {
            m_cursorTextVisible = true;
            m_cursorTextPosition = handle.y > 0.5f ? juce::Point<float>(centre.x, centre.y + 2.0f * handle.size + 8.0f)
                                                   : juce::Point<float>(centre.x, centre.y - 2.0f * handle.size);
        }
    }
}

void CurveEditor::paintCursorText(juce::Graphics& g)
{
    if (!m_cursorTextVisible || m_cursorText.isEmpty())
        return;
    const juce::Font font(13.0f);
    g.setFont(font);
    const auto boxWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(m_cursorText))) + 2;
    const auto px = static_cast<int>(m_cursorTextPosition.x);
    juce::Rectangle<int> box;
    if (m_crosshairVisible)
    {
        g.setColour(juce::Colours::grey);
        g.fillRect(0.0f, m_cursorTextPosition.y, static_cast<float>(getWidth()), 1.0f);
        g.fillRect(m_cursorTextPosition.x, 0.0f, 1.0f, static_cast<float>(getHeight()));
        // The label stands right of the crosshair and flips to the left where it would not fit: in
        // a width of 320, a box of 50 at px = 280 would end at 331 and so starts at 230.
        const auto x = px + 1 + boxWidth <= getWidth() ? px + 1 : px - boxWidth;
        box = {x, 1, boxWidth, 13};
        g.fillRect(box);
    }
    else
    {
        auto x = px - boxWidth / 2;
        // The lower bound is applied last, so text wider than the editor keeps its beginning
        // visible.
        x = juce::jmax(0, juce::jmin(x, getWidth() - boxWidth));
        box = {x, static_cast<int>(m_cursorTextPosition.y - 6.5f), boxWidth, 13};
        g.setColour(juce::Colour(0x80ffffff));
        g.fillRect(box);
    }
    g.setColour(juce::Colours::black);
    g.drawText(m_cursorText, box, juce::Justification::topLeft, false);
}

void CurveEditor::updateCrosshairCursor(bool show, juce::Point<float> const& pixelPoint)
{
    if (show && crosshairEnabled)
    {
        if (isShowing())
            grabKeyboardFocus();
        m_crosshairVisible = true;
        m_cursorTextVisible = true;
        setMouseCursor(juce::MouseCursor::NoCursor);
        m_cursorTextPosition = pixelPoint;
        const auto unit = toUnit(pixelPoint);
        // Listeners are asked first; the editor's own method steps in only when the text is empty
        // after them.
        tellListeners([&](Listener& l) { l.getCursorInfoFromPoint(this, unit, m_cursorText); });
        if (m_cursorText.isEmpty())
            getCursorInfoFromPoint(unit, m_cursorText);
    }
    else
    {
        setMouseCursor(juce::MouseCursor::NormalCursor);
        m_crosshairVisible = false;
        m_cursorTextVisible = false;
    }
    // A plain mouse move arrives here as well; while the frame key stays equal, such a repaint
    // only copies the kept picture.
    repaint();
}

void CurveEditor::changeFocus(int id)
{
    // Stored before the calls, so the editor's own method and the listeners already find the new
    // handle active.
    m_activeHandleId = id;
    handleFocusChanged(id);
    tellListeners([&](Listener& l) { l.handleFocusChanged(this, id); });
}

void CurveEditor::mouseMove(juce::MouseEvent const& event)
{
    if (m_dragState == idle)
    {
        const auto hovered = getHandleFromPoint(event.getPosition());
        if (hovered != m_hoverHandleId)
        {
            m_hoverHandleId = hovered;
            repaint();
        }
        updateCrosshairCursor(event.mods.isAltDown(), event.position);
    }
    if (m_cursorTextVisible)
        repaint();
}

void CurveEditor::mouseExit(juce::MouseEvent const&)
{
    m_dragState = idle;
    // Hiding the text is enough to hide the crosshair too, as paintCursorText returns before
    // drawing either.
    m_cursorTextVisible = false;
    repaint();
}

void CurveEditor::modifierKeysChanged(juce::ModifierKeys const& mods)
{
    // Lets the crosshair appear or vanish with the Alt key while the mouse rests.
    updateCrosshairCursor(mods.isAltDown() && m_dragState == idle, getMouseXYRelative().toFloat());
}

// A press on an unselected, selectable handle clears the other selections unless Shift or Ctrl is
// down; pressing one that is already selected keeps the group. A press on the background starts a
// rubber-band selection, but only when multiple selection is enabled.
void CurveEditor::mouseDown(juce::MouseEvent const& event)
{
    const auto id = getHandleFromPoint(event.getPosition());
    if (id != m_activeHandleId)
    {
        const auto it = handles.find(id);
        if (it != handles.end() && it->second.selectable && !it->second.selected && multipleSelectionEnabled &&
            !event.mods.isShiftDown() && !event.mods.isCtrlDown())
            unSelectHandles();
        changeFocus(id);
    }
    const auto hideCursorText = [this]
    {
        setMouseCursor(juce::MouseCursor::NormalCursor);
        m_crosshairVisible = false;
        m_cursorTextVisible = false;
        repaint();
    };
    if (m_activeHandleId == -1)
    {
        if (!multipleSelectionEnabled)
            return;
        m_dragState = selecting;
        changeFocus(-1);
        unSelectHandles();
        m_mouseDownPosition = event.getPosition();
        m_selectionRectangle = {m_mouseDownPosition.x, m_mouseDownPosition.y, 0, 0};
        hideCursorText();
        return;
    }
    m_dragState = pressed;
    const auto active = m_activeHandleId;
    // Listeners work with a copy that is stored after both rounds, so no reference into handles is
    // held while they run. What a listener writes directly to this entry of handles is overwritten
    // by the copy.
    auto copy = handles.count(active) != 0 ? handles[active] : Handle();
    copy.selected = copy.selectable && multipleSelectionEnabled;
    tellListeners([&](Listener& l) { l.handleDragStarted(this, active, copy); });
    tellListeners([&](Listener& l) { l.handlePositionChanged(this, active, copy); });
    handles[active] = copy;
    hideCursorText();
}

void CurveEditor::mouseDrag(juce::MouseEvent const& event)
{
    // The state is tested as well as the id, because a rubber-band selection can make a handle
    // active without dragging it.
    if (m_activeHandleId != -1 && (m_dragState == pressed || m_dragState == dragging))
    {
        if (m_dragState == pressed)
        {
            // A press becomes a drag once the rounded distance reaches 4 pixels, so a slightly
            // shaky click does not move the handle. The event that crosses this limit moves
            // nothing yet; the next one does.
            if (juce::roundToInt(event.position.getDistanceFrom(event.mouseDownPosition)) > 3)
                m_dragState = dragging;
            return;
        }
        const auto active = m_activeHandleId;
        auto copy = handles.count(active) != 0 ? handles[active] : Handle();
        const auto unit = toUnit(event.position);
        // Alt holds x, Alt with Shift holds y.
        const auto alt = event.mods.isAltDown(), shift = event.mods.isShiftDown();
        if (!(alt && shift))
            copy.y = unit.y;
        if (!(alt && !shift))
            copy.x = unit.x;
        // The editor's own method sees the position before the listeners do, and the copy is
        // stored only after both.
        handlePositionChanged(active, copy);
        tellListeners([&](Listener& l) { l.handlePositionChanged(this, active, copy); });
        handles[active] = copy;
        repaint();
        return;
    }
    if (m_dragState == selecting)
    {
        // Built from two opposite corners, so the selection can be drawn in any direction.
        m_selectionRectangle = juce::Rectangle<int>(m_mouseDownPosition, event.getPosition());
        for (auto& [id, handle] : handles)
        {
            const auto centre = toPixels({handle.x, handle.y});
            const auto inside = std::isfinite(centre.x) && std::isfinite(centre.y) &&
                                m_selectionRectangle.contains(centre.roundToInt());
            handle.selected = inside && handle.selectable;
            // The first handle caught becomes active and keeps that role, even if the rectangle
            // later leaves it. The callbacks run while handles is being walked, so they must not
            // erase entries.
            if (inside && m_activeHandleId == -1)
                changeFocus(id);
        }
        repaint();
    }
}

void CurveEditor::mouseUp(juce::MouseEvent const& event)
{
    m_cursorTextVisible = false;
    const auto active = m_activeHandleId;
    // Without an active handle this counts as a background click, also after a selection that
    // caught nothing. With one, the drag is reported as ended even if the handle never moved.
    if (active == -1)
    {
        const auto unit = toUnit(event.position);
        backGroundClick(unit, event.mods);
        tellListeners([&](Listener& l) { l.backGroundClick(this, unit, event.mods); });
    }
    else
    {
        // Unlike in mouseDown and mouseDrag, the copy is not stored back, so changes made to it
        // here are lost.
        auto copy = handles.count(active) != 0 ? handles[active] : Handle();
        tellListeners([&](Listener& l) { l.handleDragEnded(this, active, copy); });
        repaint();
    }
    if (m_dragState != idle)
    {
        m_dragState = idle;
        repaint();
    }
}

void CurveEditor::mouseDoubleClick(juce::MouseEvent const& event)
{
    // Further clicks in quick succession raise the count above 2 and are ignored.
    if (event.getNumberOfClicks() != 2)
        return;
    const auto active = m_activeHandleId;
    if (active == -1)
    {
        const auto unit = toUnit(event.position);
        backGroundDoubleClick(unit);
        tellListeners([&](Listener& l) { l.backGroundDoubleClick(this, unit); });
        return;
    }
    auto copy = handles.count(active) != 0 ? handles[active] : Handle();
    handleDoubleClick(getHandleFromPoint(event.getPosition()), copy);
    tellListeners([&](Listener& l) { l.handleDoubleClick(this, active, copy); });
}

} // namespace velmor::audio
