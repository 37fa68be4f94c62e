/*
 * Implements two scroll bars that show and change a visible range. The overview bar draws a
 * picture of the whole content and works directly on a BaseEditor, reading its view and writing
 * back the view or cursor. The zoom bar knows no editor: its owner fills in the limits and ranges,
 * and listeners hear of changes through changeTo. Both convert between pixels and values with a
 * pair of inverse methods, and both choose a drag mode on mouse down that stays in force until
 * mouse up.
 */
#include "editor/navigation/ScrollBars.h"

#include "gui/themes/BaseTheme.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"

#include <algorithm>
#include <cmath>

using velmor::ui::BaseTheme;
using velmor::ui::IconButton;

namespace velmor
{
namespace
{
// Sets a colour only if neither the component nor its look-and-feel at the time of the call
// specifies it, so a theme's own choice is not overridden.
template <typename Defaults> void setDefaultColours(juce::Component& component, const Defaults& defaults)
{
    for (const auto& [id, colour] : defaults)
        if (!component.isColourSpecified(id) && !component.getLookAndFeel().isColourSpecified(id))
            component.setColour(id, colour);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// OverviewScrollBar

OverviewScrollBar::OverviewScrollBar()
{
    const std::pair<int, juce::Colour> defaults[] = {{backgroundColourId, juce::Colour(0xff232429)},
                                                     {outlineColourId, juce::Colours::white.withBrightness(0.3f)},
                                                     {tintColourId, juce::Colour(0x80ffffff)},
                                                     {rangeColourId, juce::Colour(0x30e0e0ff)},
                                                     {cursorColourId, juce::Colours::red}};
    setDefaultColours(*this, defaults);
}

OverviewScrollBar::~OverviewScrollBar()
{
    setEditor(nullptr);
}

// Leaves the old editor before joining the new one. Passing null detaches the bar, which an owner
// must do before the editor is destroyed.
void OverviewScrollBar::setEditor(BaseEditor* newEditor)
{
    if (editor != nullptr)
        editor->removeListener(this);
    editor = newEditor;
    if (editor != nullptr)
        editor->addListener(this);
    repaint();
}

int OverviewScrollBar::xOfPosition(int64_t position) const
{
    const int64_t length = editor != nullptr ? editor->getLength() : 0;
    if (length < 1)
        return margin;
    // The product is formed in 64 bits before dividing, so long clips neither overflow nor lose
    // the fraction early. With 400 pixels between the margins and a length of 8000, position 2000
    // lands at margin + 100.
    return int(int64_t(getWidth() - 2 * margin) * position / length + margin);
}

int64_t OverviewScrollBar::positionAtX(float x) const
{
    const int span = getWidth() - 2 * margin;
    const int64_t length = editor != nullptr ? editor->getLength() : 0;
    if (span <= 1)
        return 0;
    // Inverse of xOfPosition: margin + 100 on a 400 pixel span of 8000 gives 2000. Pixels in the
    // margins or outside the bar are clamped to the ends of the content.
    const auto p = std::llround(double(length) * double(x - float(margin)) / double(span));
    return std::clamp<int64_t>(p, 0, length);
}

// Needs a non-null editor, which the callers check first. The start edge is tested before the end
// edge, so it wins when a short view brings both within tolerance.
int OverviewScrollBar::dragModeAt(int x) const
{
    const auto view = editor->getViewRange();
    const int xs = xOfPosition(view.start);
    const int xe = xOfPosition(view.end);
    if (std::abs(x - xs) < tolerance)
        return dragStart;
    if (std::abs(x - xe) < tolerance)
        return dragEnd;
    if (xs < x && x < xe)
        return dragMove;
    return dragNone;
}

void OverviewScrollBar::mouseDown(const juce::MouseEvent& event)
{
    if (editor == nullptr)
        return;
    dragMode = dragModeAt(int(event.position.x));
    downPosition = positionAtX(event.position.x);
    // Drags are computed from this saved view and position, not from the last event, so rounding
    // does not build up and the view returns when the pointer does.
    downView = editor->getViewRange();
}

void OverviewScrollBar::mouseDrag(const juce::MouseEvent& event)
{
    if (editor == nullptr || dragMode == dragNone)
        return;
    const int64_t p = positionAtX(event.position.x);
    const int64_t length = editor->getLength();
    // Limits a move so that the view stops at the ends with its length intact. For a length of
    // 8000 and a view of 1000 to 3000, a drag of 6000 is cut to 5000 and gives 6000 to 8000.
    const int64_t delta = std::clamp<int64_t>(p - downPosition, -downView.start, length - downView.end);
    types::Range<int64_t> range = downView;
    if (dragMode == dragMove)
        range = {downView.start + delta, downView.end + delta};
    else if (dragMode == dragStart)
        range = {std::min(p, downView.end), std::max(p, downView.end)};
    else if (dragMode == dragEnd)
        range = {std::min(downView.start, p), std::max(downView.start, p)};
    editor->setViewRange(range);
}

void OverviewScrollBar::mouseUp(const juce::MouseEvent& event)
{
    // Counts as a click when the release is on the pixel of the press, and only then moves the
    // cursor.
    if (editor != nullptr && event.getPosition() == event.getMouseDownPosition())
        editor->setCursorPosition(downPosition, true);
    dragMode = dragNone;
}

void OverviewScrollBar::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (editor != nullptr)
        editor->mouseWheelMove(event, wheel);
}

juce::MouseCursor OverviewScrollBar::getMouseCursor()
{
    if (editor == nullptr)
        return juce::MouseCursor::NormalCursor;
    const auto mouse = getLocalPoint(nullptr, juce::Desktop::getMousePosition());
    switch (dragModeAt(mouse.x))
    {
    case dragStart:
    case dragEnd:
        return juce::MouseCursor::LeftRightResizeCursor;
    case dragMove:
        return juce::MouseCursor::DraggingHandCursor;
    default:
        return juce::MouseCursor::NormalCursor;
    }
}

void OverviewScrollBar::cursorPositionChanged(BaseEditor*)
{
    if (editor == nullptr)
        return;
    // Repaints a strip of four pixels around a cursor position instead of the whole bar: x = 100
    // covers columns 98 to 101. At the left border the strip is cut at 0.
    const auto column = [this](int64_t position)
    {
        const int x = xOfPosition(position);
        const int left = std::max(0, x - 2);
        repaint(left, 0, x + 2 - left, getHeight());
    };
    // The old line must be repainted too, or it would stay on screen. paintedCursor is updated
    // only in paint, so it still names the drawn line after several changes without a paint.
    if (paintedCursor >= 0)
        column(paintedCursor);
    column(editor->getCursorPosition());
}

void OverviewScrollBar::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    const auto h = float(height);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.fillAll(findColour(backgroundColourId));
    if (editor != nullptr)
    {
        const auto image = editor->getOverviewVisualization(width, height);
        if (image.isValid())
        {
            // A single-channel image holds only alpha. Passing mask as the last argument of
            // drawImage makes it a stencil filled with the tint colour; other formats are drawn
            // with their own colours.
            const bool mask = image.getFormat() == juce::Image::SingleChannel;
            if (mask)
                g.setColour(findColour(tintColourId));
            g.drawImage(image, 0, 0, width, height, 0, 0, image.getWidth(), image.getHeight(), mask);
        }
        paintedCursor = editor->getCursorPosition();
        if (height > 0)
        {
            g.setColour(findColour(cursorColourId));
            g.fillRect(xOfPosition(paintedCursor), 0, 1, height);
        }

        const auto view = editor->getViewRange();
        const auto xs = float(xOfPosition(view.start));
        const auto xe = float(xOfPosition(view.end));
        g.setColour(findColour(rangeColourId));
        g.fillRect(juce::Rectangle<float>(xs, 0.0f, xe - xs, h));
        // The corner radius is at most half the height, so the upper and lower curves of a handle
        // cannot cross: a height of 6 gives 3, a height of 40 gives 4. Each handle lies outside
        // the view, with its flat side on the edge.
        const float r = std::min(h / 2.0f, 4.0f);
        juce::Path left;
        left.startNewSubPath(xs - 4.0f, r);
        left.cubicTo(xs - 4.0f, 0.45f * r, xs - 3.1f, 0.0f, xs - 2.0f, 0.0f);
        left.lineTo(xs, 0.0f);
        left.lineTo(xs, h);
        left.lineTo(xs - 2.0f, h);
        left.cubicTo(xs - 3.1f, h, xs - 4.0f, h - 0.45f * r, xs - 4.0f, h - r);
        left.closeSubPath();
        juce::Path right;
        right.startNewSubPath(xe, 0.0f);
        right.lineTo(xe + 2.0f, 0.0f);
        right.cubicTo(xe + 3.1f, 0.0f, xe + 4.0f, 0.45f * r, xe + 4.0f, r);
        right.lineTo(xe + 4.0f, h - r);
        right.cubicTo(xe + 4.0f, h - 0.45f * r, xe + 3.1f, h, xe + 2.0f, h);
        right.lineTo(xe, h);
        right.closeSubPath();
        g.setColour(juce::Colour(0xffeeac18));
        g.fillPath(left);
        g.fillPath(right);
    }
    // Only a BaseTheme supplies a shadow colour; with another look-and-feel the bar is drawn
    // without the inner shadow along its top and left sides.
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        const auto shadow = theme->getShadowColour();
        if (!shadow.isTransparent())
        {
            g.setGradientFill(
                juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 6.0f, false));
            g.fillRect(0, 0, width, 6);
            g.setGradientFill(
                juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 6.0f, 0.0f, false));
            g.fillRect(0, 0, 6, height);
        }
    }
    // The outline comes last so that the image, handles and shadow do not cover it.
    g.setColour(findColour(outlineColourId));
    g.drawRect(0, 0, width, height, 1);
}

// ---------------------------------------------------------------------------------------------
// ZoomScrollBar

ZoomScrollBar::ZoomScrollBar(bool isVertical) : vertical(isVertical)
{
    const std::pair<int, juce::Colour> defaults[] = {{trackColourId, juce::Colours::white.withAlpha(juce::uint8(0x26))},
                                                     {thumbColourId, juce::Colour(0xffc3c6cc)}};
    setDefaultColours(*this, defaults);
    // The row order must match ButtonIndex, because the loop stores by position while the other
    // methods look buttons up by index. A vertical bar has its minimum at the bottom, so scrolling
    // back points down.
    const struct
    {
        const char* name;
        juce::CharPointer_UTF8 icon;
        float margin;
    } specs[] = {{"Scroll back", vertical ? FontAwesomeIcons::CARET_DOWN : FontAwesomeIcons::CARET_LEFT, 0.12f},
                 {"Scroll forward", vertical ? FontAwesomeIcons::CARET_UP : FontAwesomeIcons::CARET_RIGHT, 0.12f},
                 {"Zoom in", FontAwesomeIcons::SEARCH_PLUS, 0.2f},
                 {"Zoom out", FontAwesomeIcons::SEARCH_MINUS, 0.2f}};
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        auto button = std::make_unique<IconButton>(specs[i].name, specs[i].name);
        button->setIconText(juce::String(specs[i].icon));
        button->setFlags(IconButton::styleIcon | IconButton::styleNoBackground);
        button->setMarginRatio(specs[i].margin);
        // A held button starts repeating after 250 ms and then clicks every 100 ms, each time
        // running buttonClicked.
        button->setRepeatSpeed(250, 100);
        button->setWantsKeyboardFocus(false);
        button->addListener(this);
        addAndMakeVisible(*button);
        buttons[i] = std::move(button);
    }
}

ZoomScrollBar::~ZoomScrollBar()
{
    for (auto& button : buttons)
        button->removeListener(this);
}

juce::Button& ZoomScrollBar::getButton(ButtonIndex index)
{
    return *buttons[size_t(index)];
}

void ZoomScrollBar::addListener(Listener* listener)
{
    listeners.addIfNotAlreadyThere(listener);
}

void ZoomScrollBar::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

// False for empty limits or a track without extent, where pixels and values cannot be mapped.
// Painting the thumb and mouse handling depend on it.
bool ZoomScrollBar::usable() const
{
    const int extent = vertical ? track.getHeight() : track.getWidth();
    return limits.getLength() > 0.0 && extent > 0;
}

// Maps the limits linearly onto the track, upside down when vertical. With limits 0 to 1000 and a
// track of 200 pixels starting at 24, value 250 is at x = 74, or at y = 174 on a vertical bar.
double ZoomScrollBar::pixelOfValue(double value) const
{
    const double span = limits.getLength();
    if (!(span > 0))
        return vertical ? track.getBottom() : track.getX();
    const double f = (value - limits.getStart()) / span;
    return vertical ? track.getY() + track.getHeight() - track.getHeight() * f : track.getX() + track.getWidth() * f;
}

double ZoomScrollBar::valueAtPixel(double pixel) const
{
    const int extent = vertical ? track.getHeight() : track.getWidth();
    if (extent <= 0)
        return limits.getStart();
    // The result is not clamped: a pixel beyond the track gives a value beyond the limits, and
    // mouseDrag does the limiting.
    const double f = vertical ? (track.getY() + extent - pixel) / extent : (pixel - track.getX()) / extent;
    return f * limits.getLength() + limits.getStart();
}

void ZoomScrollBar::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int along = vertical ? h : w;
    const int b = vertical ? w : h;
    // Buttons are squares as thick as the bar, given space in the order b0 to b3, so the zoom
    // buttons shrink away first when it is short. A 300 by 20 bar has four buttons of 20 and a
    // track of 212 by 12 at (24, 4), with 4 pixels spare on each side.
    const int b0 = std::min(along, b);
    const int b1 = std::min(along - b0, b);
    const int rest = along - b0 - b1;
    const int b2 = std::min(rest, b);
    const int b3 = std::min(rest - b2, b);
    const int length = std::max(0, rest - b2 - b3 - 8);
    const int across = std::max(0, b - 8);
    if (!vertical)
    {
        buttons[scrollBackButton]->setBounds(0, 0, b0, h);
        buttons[scrollForwardButton]->setBounds(w - b1, 0, b1, h);
        buttons[zoomOutButton]->setBounds(w - b1 - b2, 0, b2, h);
        buttons[zoomInButton]->setBounds(w - b1 - b2 - b3, 0, b3, h);
        track = {b0 + 4, 4, length, across};
    }
    else
    {
        buttons[scrollForwardButton]->setBounds(0, 0, w, b0);
        buttons[scrollBackButton]->setBounds(0, h - b1, w, b1);
        buttons[zoomOutButton]->setBounds(0, h - b1 - b2, w, b2);
        buttons[zoomInButton]->setBounds(0, h - b1 - b2 - b3, w, b3);
        track = {4, b0 + 4, across, length};
    }
}

void ZoomScrollBar::paint(juce::Graphics& g)
{
    g.setColour(findColour(trackColourId));
    // Expanding by 4 fills the gap that resized leaves around the track, so the background reaches
    // the buttons.
    g.fillRect(track.expanded(4));
    if (!usable())
        return;
    g.setColour(findColour(thumbColourId));
    const double a = pixelOfValue(visibleRange.getStart());
    const double e = pixelOfValue(visibleRange.getEnd());
    const auto lo = float(std::min(a, e));
    const auto hi = float(std::max(a, e));
    const auto bar = [&](float from, float to)
    {
        if (to <= from)
            return;
        if (vertical)
            g.fillRect(juce::Rectangle<float>(float(track.getX()), from, float(track.getWidth()), to - from));
        else
            g.fillRect(juce::Rectangle<float>(from, float(track.getY()), to - from, float(track.getHeight())));
    };
    // Draws two edge strips of 2 pixels and a body, separated by 1 pixel gaps: a thumb from 50 to
    // 90 becomes 50 to 52, 53 to 87 and 88 to 90. In a very short thumb the body comes out empty
    // and bar skips it.
    bar(lo, std::min(hi, lo + 2.0f));
    bar(std::max(lo, hi - 2.0f), hi);
    bar(lo + 3.0f, hi - 3.0f);
}

// Shifts a range into the limits without changing its length: within 0 to 1000, 900 to 1200
// becomes 700 to 1000. A range as long as the limits or longer becomes the limits, which also
// keeps the bounds of the clamp in order.
juce::Range<double> ZoomScrollBar::fitted(double start, double end) const
{
    const double length = end - start;
    if (length >= limits.getLength())
        return limits;
    start = std::clamp(start, limits.getStart(), limits.getEnd() - length);
    return {start, start + length};
}

// Stores the range before notifying, so listeners that read the bar see the new state. With always
// set, they are called even if nothing changed.
void ZoomScrollBar::changeTo(juce::Range<double> range, bool always)
{
    if (!always && range == visibleRange)
        return;
    visibleRange = range;
    repaint();
    // Runs backwards and checks the index again, so a listener may remove itself or others during
    // its callback.
    for (int i = listeners.size(); --i >= 0;)
        if (i < listeners.size())
            listeners[i]->scrollViewChanged(this, visibleRange);
}

int ZoomScrollBar::cursorModeAt(int pos) const
{
    const double a = pixelOfValue(visibleRange.getStart());
    const double e = pixelOfValue(visibleRange.getEnd());
    const double lo = std::min(a, e);
    const double hi = std::max(a, e);
    // Pixels run against values on a vertical bar, so the upper edge there is the end of the
    // range. The edge nearer pixel 0 wins when both are within tolerance.
    if (std::abs(pos - lo) < edgeTolerance)
        return vertical ? dragEnd : dragStart;
    if (std::abs(pos - hi) < edgeTolerance)
        return vertical ? dragStart : dragEnd;
    if (lo <= pos && pos < hi)
        return dragMove;
    return dragNone;
}

void ZoomScrollBar::mouseDown(const juce::MouseEvent& event)
{
    dragMode = dragNone;
    if (!usable())
        return;
    const int pos = axisPosition(event.getPosition());
    dragMode = cursorModeAt(pos);
    const double value = valueAtPixel(pos);
    if (dragMode == dragMove)
    {
        // Remembers where within the thumb it was gripped; mouseDrag subtracts this so that the
        // thumb does not jump to the pointer.
        grabOffset = float(value - visibleRange.getStart());
        return;
    }
    if (dragMode != dragNone)
        return;
    // A press beside the thumb pages by one thumb length.
    const double length = visibleRange.getLength();
    juce::Range<double> range = visibleRange;
    // Paging stops at the limits and keeps the length: with limits 0 to 1000, a press before 100
    // to 300 gives 0 to 200, and one after 700 to 900 gives 800 to 1000. The mode stays dragNone,
    // so dragging on from such a press does nothing.
    if (value < visibleRange.getStart())
    {
        const double start = std::max(limits.getStart(), visibleRange.getStart() - length);
        range = {start, std::max(start + length, start)};
    }
    else
    {
        const double end = std::min(limits.getEnd(), visibleRange.getEnd() + length);
        range = {end - length, end};
    }
    changeTo(range, false);
}

void ZoomScrollBar::mouseDrag(const juce::MouseEvent& event)
{
    if (!usable() || dragMode == dragNone)
        return;
    const double v = valueAtPixel(axisPosition(event.getPosition()));
    const double oldStart = visibleRange.getStart();
    const double oldEnd = visibleRange.getEnd();
    // An edge cannot cross the centre of the current range, so start and end never swap. The
    // centre is taken anew for each event, so further events can go on shrinking the thumb.
    const double centre = (oldStart + oldEnd) / 2.0;
    const double min = limits.getStart();
    const double max = limits.getEnd();
    double start = oldStart;
    double end = oldEnd;
    if (dragMode == dragMove)
    {
        const double length = oldEnd - oldStart;
        // The inner max keeps the clamp bounds in order when the thumb is longer than the limits.
        start = std::clamp(v - double(grabOffset), min, std::max(min, max - length));
        end = start + std::max(length, 0.0);
    }
    else if (dragMode == dragStart)
    {
        start = std::min(std::clamp(v, min, max), centre);
        // Symmetric resizing mirrors the other edge about the centre: moving the start of 200 to
        // 400 to 250 puts the end at 350, otherwise it stays at 400. A mirrored edge may leave the
        // limits, which fitted corrects below.
        end = symmetricResize ? std::max(oldEnd + oldStart - start, start) : std::max(oldEnd, start);
    }
    else
    {
        end = std::max(std::clamp(v, min, max), centre);
        start = symmetricResize ? std::min(oldStart + oldEnd - end, end) : oldStart;
    }
    changeTo(fitted(start, end), false);
}

void ZoomScrollBar::mouseUp(const juce::MouseEvent&)
{
    dragMode = dragNone;
}

void ZoomScrollBar::mouseDoubleClick(const juce::MouseEvent&)
{
    changeTo(resetRange, true);
}

juce::MouseCursor ZoomScrollBar::getMouseCursor()
{
    const auto resize = vertical ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::LeftRightResizeCursor;
    // During a drag the shape follows the drag mode, even if the pointer has left the thumb;
    // otherwise it follows what is under the pointer.
    int mode = dragMode;
    if (mode == dragNone && usable())
        mode = cursorModeAt(axisPosition(getLocalPoint(nullptr, juce::Desktop::getMousePosition())));
    if (mode == dragStart || mode == dragEnd)
        return resize;
    return mode == dragMove ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor;
}

void ZoomScrollBar::buttonClicked(juce::Button* button)
{
    if (!(limits.getLength() > 0.0))
        return;
    const double start = visibleRange.getStart();
    const double length = visibleRange.getLength();
    const double focus = zoomAroundCentre ? start + length / 2.0 : zoomFocus;
    double newStart = start;
    double newLength = length;
    if (button == buttons[zoomInButton].get() || button == buttons[zoomOutButton].get())
    {
        const double factor = button == buttons[zoomInButton].get() ? 1.0 / zoomFactor : zoomFactor;
        newLength = length * factor;
        // The focus keeps its place in the range.
        newStart = focus - (focus - start) * factor;
    }
    else if (button == buttons[scrollBackButton].get())
        newStart = start - length / scrollFraction;
    else if (button == buttons[scrollForwardButton].get())
        newStart = start + length / scrollFraction;
    else
        return;
    // Clicks notify the listeners even when fitted leaves the range as it was, for example when
    // scrolling on at a limit.
    changeTo(fitted(newStart, newStart + newLength), true);
}
} // namespace velmor
