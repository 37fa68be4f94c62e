/*
 * Draws an automation curve with its point squares, shape markers and value label, and turns mouse
 * events in overlay coordinates into edits of it. getHandleRect derives the squares from the
 * sample and value conversions, and both painting and findPointIndex use them, so a handle is
 * grabbed where it is drawn. A press selects or inserts a point and sets up the drag; each drag
 * step copies the point list, edits, sorts and publishes it; the release tells the listeners if a
 * drag changed the curve. selectedIndex, dragHandle and the two limits carry the gesture between
 * events, while hoveredIndex and hoveredHandle steer highlighting and the label's text.
 */
#include "editor/overlays/AutomationCurveOverlay.h"

#include <algorithm>
#include <cmath>

namespace velmor
{
using audio::AutomationPoint;

AutomationCurveOverlay::AutomationCurveOverlay(juce::Component* hostComponent, audio::AutomationCurve* editedCurve,
                                               double rate)
    : OverlayComponent(hostComponent), curve(editedCurve), sampleRate(rate)
{
    const auto h = float(handleSize);
    // The triangle is built around the origin so that paint only has to translate it to a handle's
    // centre. Half a turn about that origin gives the left marker.
    rightShapeMarker.addTriangle(0.0f, h, h, 0.0f, 0.0f, -h);
    leftShapeMarker = rightShapeMarker;
    leftShapeMarker.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::pi));
}

void AutomationCurveOverlay::resized()
{
    // The origin is 0, 0 and not the position of the bounds, because events and painting reach the
    // overlay already shifted into its own coordinates.
    viewRectangle = {0, 0, bounds.getWidth(), bounds.getHeight()};
}

int64_t AutomationCurveOverlay::sampleOfPoint(const AutomationPoint& point) const
{
    // Rounded, not truncated: a drag stores sample / sampleRate, and multiplying back may land
    // just below the whole sample.
    return std::llround(point.position * sampleRate);
}

float AutomationCurveOverlay::yOfValue(float value) const
{
    const auto ry = float(viewRectangle.getY());
    const auto rh = float(viewRectangle.getHeight());
    // Values grow upwards while y grows downwards: with a height of 100 and a range of 0 to 1, the
    // value 0.25 lies at y 75. The range must not be empty, since its width is the divisor.
    return (ry + rh) - rh * (value - minValue) / (maxValue - minValue);
}

float AutomationCurveOverlay::valueAtY(float y) const
{
    const auto ry = float(viewRectangle.getY());
    const auto rh = float(viewRectangle.getHeight());
    // The inverse of yOfValue. The result is not limited to the range, so callers clamp it for a
    // pointer above or below the view.
    return ((ry + rh) - y) * (maxValue - minValue) / rh + minValue;
}

juce::Point<int> AutomationCurveOverlay::pixelOfPoint(const AutomationPoint& point) const
{
    return {int(pixelOfSample(sampleOfPoint(point))), int(yOfValue(point.value))};
}

juce::Rectangle<int> AutomationCurveOverlay::getHandleRect(int index, HandleType handle) const
{
    const auto list = curve->getPoints();
    if (index < 0 || index >= int(list->size()))
        return {};
    const auto& point = (*list)[size_t(index)];
    const auto p = pixelOfPoint(point);
    const int h = handleSize;
    switch (handle)
    {
    case leftShapeHandle:
        // The shape moves its handle away from the point by up to 100 pixels. With a handle size
        // of 5 and a shape of 0, the left square spans 15 to 5 pixels before the point and the
        // right one 5 to 15 after it, so neither covers the point's own square.
        return {p.x - 3 * h - int(point.entryShape * 100.0f), p.y - h, 2 * h, 2 * h};
    case rightShapeHandle:
        return {p.x + h + int(point.exitShape * 100.0f), p.y - h, 2 * h, 2 * h};
    default:
        return {p.x - h, p.y - h, 2 * h, 2 * h};
    }
}

int AutomationCurveOverlay::findPointIndex(juce::Point<int> position, HandleType& handle) const
{
    const int count = int(curve->getPoints()->size());
    // Points are tried before shape handles, so a point lying under a shape handle of the selected
    // one can still be grabbed. Where point squares overlap, the lowest index wins.
    for (int i = 0; i < count; ++i)
        if (getHandleRect(i, pointHandle).contains(position))
        {
            handle = pointHandle;
            return i;
        }
    if (selectedIndex >= 0 && selectedIndex < count)
        for (const auto shape : {leftShapeHandle, rightShapeHandle})
            if (getHandleRect(selectedIndex, shape).contains(position))
            {
                handle = shape;
                return selectedIndex;
            }
    return -1;
}

void AutomationCurveOverlay::publish(audio::AutomationCurve::PointList list)
{
    // Nothing is sorted here: inserting and dragging sort first, and removing a point leaves the
    // others in order.
    curve->setPoints(std::move(list));
}

bool AutomationCurveOverlay::hitTest(int x, int y)
{
    const auto rx = viewRectangle.getX();
    const auto rw = viewRectangle.getWidth();
    // The sample under x, with a view of no width taken as its start to avoid dividing by zero.
    const double sample = rw == 0 ? double(viewRange.start)
                                  : std::trunc(double(viewRange.start) +
                                               double(viewRange.end - viewRange.start) * double(x - rx) / double(rw));
    const float value = curve->getValueAt(sample / sampleRate);
    // Only the vertical distance to the curve counts. The handles need their own test below,
    // because a shape handle sits at its point's height, which the curve may have left by then.
    if (std::abs(yOfValue(value) - float(y)) < float(handleSize))
        return true;
    HandleType handle = pointHandle;
    return findPointIndex({x, y}, handle) != -1;
}

bool AutomationCurveOverlay::mouseDown(const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    HandleType handle = pointHandle;
    int index = findPointIndex(position, handle);
    pointsModified = false;
    valueLabelVisible = true;
    const bool inserting = index == -1;
    if (inserting)
    {
        AutomationPoint point;
        point.position = double(sampleAtPixel(position.x)) / sampleRate;
        // Told before publishing, while the curve still holds the old points, so a state stored by
        // a listener lacks the new one.
        tell([this](Listener& l) { l.curveAboutToChange(this); });
        point.value = std::clamp(valueAtY(float(position.y)), minValue, maxValue);
        auto list = points();
        list.push_back(point);
        std::stable_sort(list.begin(), list.end());
        publish(std::move(list));
        // Sorting may have moved the new point away from the end of the list, so its index is
        // looked up by position.
        index = findPointIndex(position, handle);
        hoveredIndex = index;
        hoveredHandle = pointHandle;
    }
    if (index != selectedIndex || handle != dragHandle)
    {
        selectedIndex = index;
        dragHandle = handle;
        const auto list = points();
        // The point may move between its neighbours, but not out of the view: with a view of 0 to
        // 1000 and neighbours at samples 200 and 1500, the limits are 200 and 1000.
        dragLowerLimit = viewRange.start;
        dragUpperLimit = viewRange.end;
        if (index > 0)
            dragLowerLimit = std::max(viewRange.start, sampleOfPoint(list[size_t(index - 1)]));
        if (index >= 0 && index + 1 < int(list.size()))
            dragUpperLimit = std::min(viewRange.end, sampleOfPoint(list[size_t(index + 1)]));
        // An insertion has already told the listeners above, before it changed the curve.
        if (!inserting)
            tell([this](Listener& l) { l.curveAboutToChange(this); });
        repaintOverlay();
    }
    return true;
}

bool AutomationCurveOverlay::mouseDrag(const juce::MouseEvent& event)
{
    auto list = points();
    if (selectedIndex < 0 || selectedIndex >= int(list.size()))
        return false;
    auto& point = list[size_t(selectedIndex)];
    const auto p = pixelOfPoint(point);
    const auto x = float(event.x);
    const auto h = float(handleSize);
    // The pointer's distance from the point sets the shape: with a handle size of 5, 12.5 pixels
    // or less give 0, 62.5 give 0.5, and 112.5 or more give 1. The left handle mirrors this.
    if (dragHandle == rightShapeHandle)
        point.exitShape = std::clamp((x - 2.5f * h - float(p.x)) / 100.0f, 0.0f, 1.0f);
    else if (dragHandle == leftShapeHandle)
        point.entryShape = std::clamp((float(p.x) - x - 2.5f * h) / 100.0f, 0.0f, 1.0f);
    else
    {
        const int64_t sample = std::max(dragLowerLimit, std::min(sampleAtPixel(event.x), dragUpperLimit));
        point.position = double(sample) / sampleRate;
        float value = std::clamp(valueAtY(float(event.y)), minValue, maxValue);
        const float fallback = curve->getDefaultValue();
        // Within handleSize pixels of the default value's height the point snaps to that default;
        // holding Alt allows values close to it.
        if (!event.mods.isAltDown() && std::abs(yOfValue(fallback) - float(event.y)) < float(handleSize))
            value = fallback;
        point.value = value;
    }
    std::stable_sort(list.begin(), list.end());
    publish(std::move(list));
    pointsModified = true;
    repaintOverlay();
    return true;
}

bool AutomationCurveOverlay::mouseUp(const juce::MouseEvent&)
{
    valueLabelVisible = false;
    if (pointsModified)
        tell([this](Listener& l) { l.curveChanged(this); });
    repaintOverlay();
    return false;
}

bool AutomationCurveOverlay::mouseDoubleClick(const juce::MouseEvent& event)
{
    HandleType handle = pointHandle;
    const int index = findPointIndex(event.getPosition(), handle);
    if (index < 0 || handle != pointHandle)
        return false;
    tell([this](Listener& l) { l.curveAboutToChange(this); });
    // Indices after the removed point move down with their points.
    const auto follow = [index](int& i) { i = i == index ? -1 : (i > index ? i - 1 : i); };
    // After removing index 2, an index of 4 becomes 3, 1 stays, and 2 becomes -1, which paint and
    // mouseDrag treat as no selection.
    follow(selectedIndex);
    follow(hoveredIndex);
    auto list = points();
    list.erase(list.begin() + index);
    publish(std::move(list));
    tell([this](Listener& l) { l.curveChanged(this); });
    repaintOverlay();
    return true;
}

void AutomationCurveOverlay::mouseMove(const juce::MouseEvent& event)
{
    // Starts from the current handle because a miss leaves it unchanged; moving on over empty
    // space then causes no further repaints.
    HandleType handle = hoveredHandle;
    const int index = findPointIndex(event.getPosition(), handle);
    if (index != hoveredIndex || handle != hoveredHandle)
    {
        hoveredIndex = index;
        hoveredHandle = handle;
        repaintOverlay();
    }
}

bool AutomationCurveOverlay::getMouseCursor(const juce::Point<int>& position, juce::MouseCursor& cursor)
{
    if (!hitTest(position.x, position.y))
        return false;
    HandleType handle = pointHandle;
    const int index = findPointIndex(position, handle);
    cursor = index >= 0 && handle != pointHandle ? juce::MouseCursor::LeftRightResizeCursor
                                                 : juce::MouseCursor::PointingHandCursor;
    return true;
}

void AutomationCurveOverlay::paint(juce::Graphics& g)
{
    const int rw = viewRectangle.getWidth();
    if (rw > 0)
    {
        // One value per pixel column, so v[i] is drawn at x = i. The width check above ensures
        // that v[0] exists.
        const auto values =
            curve->generateCurve(1, rw, {double(viewRange.start) / sampleRate, double(viewRange.end) / sampleRate});
        const float* v = values.getReadPointer(0);
        juce::Path path;
        path.startNewSubPath(0.0f, yOfValue(v[0]));
        for (int i = 1; i < rw; ++i)
            path.lineTo(float(i), yOfValue(v[i]));
        g.setColour(curveColour);
        g.strokePath(path, juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    const auto brighter = curveColour.brighter();
    const auto list = curve->getPoints();
    for (int i = 0; i < int(list->size()); ++i)
    {
        const auto square = getHandleRect(i, pointHandle);
        g.setColour(i == hoveredIndex && hoveredHandle == pointHandle ? brighter : curveColour);
        g.fillRect(square);
        if (i == selectedIndex)
        {
            g.setColour(juce::Colours::white);
            g.drawRect(square.expanded(1), 1);
        }
    }
    if (selectedIndex < 0 || selectedIndex >= int(list->size()))
        return;
    const auto centre = [](juce::Rectangle<int> r)
    { return juce::Point<float>(float(r.getX() + r.getWidth() / 2), float(r.getY() + r.getHeight() / 2)); };
    const auto marker = [&](const juce::Path& shape, HandleType type)
    {
        const auto c = centre(getHandleRect(selectedIndex, type));
        g.setColour(hoveredHandle == type ? curveColour : brighter);
        g.fillPath(shape, juce::AffineTransform::translation(c.x, c.y));
    };
    marker(rightShapeMarker, rightShapeHandle);
    marker(leftShapeMarker, leftShapeHandle);

    // Without a pointTextFunction there is no label at all, not even the percentage of a shape
    // handle.
    if (!valueLabelVisible || !pointTextFunction)
        return;
    const auto& point = (*list)[size_t(selectedIndex)];
    juce::String text;
    if (hoveredHandle == leftShapeHandle)
        text = juce::String(point.entryShape * 100.0f) + " %";
    else if (hoveredHandle == rightShapeHandle)
        text = juce::String(point.exitShape * 100.0f) + " %";
    else
        text = pointTextFunction(point);
    const int tw = int(std::ceil(g.getCurrentFont().getStringWidthFloat(text)));
    const auto square = getHandleRect(selectedIndex, pointHandle);
    int left = square.getX() + square.getWidth() / 2 - tw / 2;
    // Keeps the label inside the overlay: at a width of 200, a text 40 wide centred on 190 would
    // start at 170 and is moved to 160.
    left = left < 0 ? 0 : std::min(left, bounds.getWidth() - tw);
    // Points in the lower half get the label above them and the others below, so it stays away
    // from the nearer edge.
    const int top = point.value < (minValue + maxValue) / 2.0f ? square.getY() - 18 : square.getBottom() + 20;
    g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x80)));
    g.fillRect(left - 2, top, tw + 4, 14);
    g.setColour(juce::Colours::black);
    g.drawText(text, left, top, tw, 14, juce::Justification::centred, false);
}
} // namespace velmor
