/*
 * Chooses and draws the ticks and labels of a value scale, and turns mouse drags into a new range.
 * Setters and resizing go through rebuildMarkers, which refills m_markers with normalised
 * positions; paint only converts these to pixels. Automatic markers and drags work in the space of
 * m_mapping, and both put an identity mapping in place when it is null, whereas decibel markers
 * lie linearly over the range and ignore it. A drag starts from the mapped ends stored by
 * mouseDown, and listeners hear of the new range after it has been applied.
 */
#include "gui/graphs/Axis.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace velmor::audio
{

namespace
{
bool isFiniteValue(double x)
{
    return std::isfinite(x);
}

/** Truncation toward zero into 32 bits, held inside the range instead of overflowing. */
double truncatedQuotient(double value, double step)
{
    const auto q = std::trunc(value / step);
    return juce::jlimit(static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                        static_cast<double>(std::numeric_limits<std::int32_t>::max()), q);
}

bool isMultiple(double value, double step)
{
    // The tolerance is a millionth of a step because quotients of decimal steps are rarely exact:
    // 0.3 / 0.1 comes out just below 3 and still counts as a multiple.
    const auto q = value / step;
    return std::abs(q - std::nearbyint(q)) < 1e-6;
}

float decibels(double amplitude)
{
    // The sign is dropped, so -0.5 and 0.5 both give about -6.02. An amplitude of 0 gives minus
    // infinity, which callers have to clamp or test for.
    return 20.0f * std::log10(std::abs(static_cast<float>(amplitude)));
}

// The minus sign and the infinity sign.
const juce::String minusInfinity =
    juce::String("-") + juce::String::charToString(static_cast<juce::juce_wchar>(0x221e));
} // namespace

Axis::Axis() = default;

void Axis::setValueMapping(std::shared_ptr<velmor::BaseValueMapping> mapping)
{
    m_mapping = std::move(mapping);
    rebuildMarkers();
    repaint();
}

// Handing over a list also switches the axis to custom mode; the list stays stored when
// setMarkerMode selects another one.
void Axis::setCustomMarkers(std::list<Marker> const& markers)
{
    m_markerMode = customMarkers;
    if (&markers != &m_customMarkers)
        m_customMarkers = markers;
    rebuildMarkers();
    repaint();
}

std::vector<float> Axis::getCurrentMarkerPositions() const
{
    std::vector<float> positions;
    positions.reserve(m_markers.size());
    for (auto const& marker : m_markers)
        positions.push_back(marker.position);
    return positions;
}

void Axis::setRange(double start, double end)
{
    m_range = {start, end};
    rebuildMarkers();
    repaint();
}

void Axis::setSide(int side)
{
    m_side = side;
    rebuildMarkers();
    repaint();
}

void Axis::setMarkerMode(int mode)
{
    m_markerMode = mode;
    rebuildMarkers();
    repaint();
}

void Axis::setTitle(juce::String const& title)
{
    m_title = title;
    repaint();
}

// Has to run after a change to anything the markers depend on, as paint does not compute them. A
// mode outside the enum leaves the previous markers in place.
void Axis::rebuildMarkers()
{
    switch (m_markerMode)
    {
    case automaticMarkers:
        prepareAutomaticMarkers();
        break;
    case decibelMarkers:
        prepareDecibelMarkers();
        break;
    case customMarkers:
        prepareCustomMarkers();
        break;
    default:
        break;
    }
}

void Axis::resized()
{
    rebuildMarkers();
}

double Axis::normalised(double value) const
{
    // Needs a mapping to be set. Equal or infinite mapped ends make the result infinite or
    // undefined, which is why callers test it.
    const auto low = m_mapping->forward(m_range.start);
    return (m_mapping->forward(value) - low) / (m_mapping->forward(m_range.end) - low);
}

double Axis::findStep(double from, double threshold) const
{
    // A probe of 0.001 measures the local scale, which sets the power of ten to begin with. For 0
    // to 100 under the identity, delta is 0.00001, n is 2 and the first step is 1; a threshold of
    // 0.1 then takes it through 2 and 5 to 10. A reversed range makes delta negative and yields 0.
    const auto delta = normalised(from + 0.001) - normalised(from);
    if (!isFiniteValue(delta) || delta <= 0.0 || !isFiniteValue(threshold))
        return 0.0;
    const auto n = std::nearbyint(std::log10(0.001 / delta));
    auto step = std::pow(10.0, n - 2.0);
    const double multipliers[] = {2.0, 2.5, 2.0};
    // A threshold beyond reach (a mapping that flattens out) must not spin forever.
    for (auto i = 0; std::abs(normalised(from + step) - normalised(from)) < threshold; ++i)
    {
        if (i >= 64 || !isFiniteValue(step) || step <= 0.0)
            return 0.0;
        step *= multipliers[i % 3];
    }
    return isFiniteValue(step) && step > 0.0 ? step : 0.0;
}

juce::String Axis::labelText(double value, double step)
{
    // The exponent of the step gives the decimals: 0.5 has e = -1 and one decimal, 0.02 has e = -2
    // and two. The step must be above 0.
    const auto e = static_cast<int>(std::floor(std::log10(step)));
    if (e < 0)
        return juce::String(value, -e);
    // Thousands are counted in thousands: "10k" reads faster than "10000" and is narrower.
    if (e >= 2 && std::abs(value) >= 1000.0)
    {
        // Tenths of a thousand show whether a decimal is needed: under a step of 100, 1500 gives
        // 15 and "1.5k", while 2000 gives 20 and "2k".
        const auto tenths = std::llround(value / 100.0);
        if (e >= 3 || tenths % 10 == 0)
            return juce::String(static_cast<juce::int64>(std::llround(value / 1000.0))) + "k";
        return juce::String(static_cast<double>(tenths) / 10.0, 1) + "k";
    }
    return juce::String(static_cast<juce::int64>(std::llround(value)));
}

void Axis::prepareAutomaticMarkers()
{
    m_markers.clear();
    if (getWidth() <= 0 || getHeight() <= 0 || m_range.end == m_range.start)
        return;
    if (m_mapping == nullptr)
        m_mapping = std::make_shared<velmor::IdentityValueMapping>();
    const auto low = m_mapping->forward(m_range.start), high = m_mapping->forward(m_range.end);
    // Also covers a logarithmic scale from 0 and ranges of infinite or undefined values.
    if (!isFiniteValue(low) || !isFiniteValue(high) || low == high)
        return;

    // The spacing depends on the label width and the labels depend on the step. A provisional step
    // for a tenth of the axis breaks that circle: its labels at both ends supply the width.
    const auto probe = findStep(m_range.start, 0.1);
    if (probe <= 0.0)
        return;
    const auto widest = juce::jmax(m_font.getStringWidthFloat(labelText(m_range.start, probe)),
                                   m_font.getStringWidthFloat(labelText(m_range.end, probe)));
    // The spacing is a fraction of the axis: labels 20 pixels wide on 500 pixels give 2.5 * 20 /
    // 500 = 0.1.
    const auto threshold = isHorizontal() ? 2.5 * widest / getWidth() : 2.0 * m_labelHeight / getHeight();
    auto step = findStep(m_range.start, threshold);
    if (step <= 0.0)
        return;

    auto value = truncatedQuotient(m_range.start, step) * step;
    // A step wider than the start puts the first value at 0, where a logarithmic scale has no
    // place and no step could follow: such a walk begins at the start itself.
    if (!isFiniteValue(normalised(value)))
        value = m_range.start;
    // The step is searched again at each value, because a curved mapping needs wider steps where
    // it packs the values closely.
    for (auto count = 0; value <= m_range.end && count < maximumMarkerCount; ++count)
    {
        const auto t = static_cast<float>(normalised(value));
        if (t >= 0.0f && t <= 1.0f)
            m_markers.push_back({labelText(value, step), t});
        // The next value should lie nearly a full step on. Truncating 0.3 / 0.1 gives 2 and so
        // leads to 0.3 again; that is below 0.3 + 0.095, so one more step is added to reach 0.4.
        const auto floor = value + 0.95 * step;
        const auto nextStep = findStep(value, threshold);
        if (nextStep <= 0.0)
            return;
        auto next = (truncatedQuotient(value, nextStep) + 1.0) * nextStep;
        if (next < floor)
            next += nextStep;
        // Where the step there is coarser and the next value is not one of its multiples (40
        // before a step of 50), its first multiple takes the place when that lies less than a
        // step further, a label apart and in range: a logarithmic scale keeps to 1, 2, 5.
        const auto there = findStep(next, threshold);
        // From 20 with a step of 20, next is 40. If the step there is 50, rounder is 50, which is
        // 10 further and so within the 20 of nextStep; it replaces 40 when it is in range and a
        // threshold away from 20.
        if (there > nextStep && !isMultiple(next, there))
        {
            const auto rounder = (truncatedQuotient(value, there) + 1.0) * there;
            if (rounder - next < nextStep && rounder <= m_range.end &&
                normalised(rounder) - normalised(value) >= threshold)
                next = rounder;
        }
        // Steps below the resolution of the values would never move on.
        if (!(next > value))
            return;
        value = next;
        step = nextStep;
    }
}

// A range that holds or touches 0 gets marks spreading from silence in whole decibels; a range of
// one sign is walked from start to end in decibel steps. Both thin their candidates through offer.
void Axis::prepareDecibelMarkers()
{
    m_markers.clear();
    const auto start = m_range.start, end = m_range.end;
    if (getWidth() <= 0 || getHeight() <= 0 || end == start || !isFiniteValue(start) || !isFiniteValue(end))
        return;
    const auto spacing =
        isHorizontal() ? 2.5 * m_font.getStringWidthFloat("-0.0") / getWidth() : 2.0 * m_labelHeight / getHeight();
    const auto positionOf = [&](double value) { return static_cast<float>((value - start) / (end - start)); };
    float last = -1.0f;
    const auto offer = [&](double value, juce::String const& label)
    {
        // Drops a value that is out of range or too close to the last mark kept, so the loops
        // below can offer candidates densely.
        const auto position = positionOf(value);
        if (position < 0.0f || position > 1.0f || !(std::abs(position - last) > spacing))
            return;
        m_markers.push_back({label, position});
        last = position;
    };

    if ((start < 0.0) != (end < 0.0) || start == 0.0 || end == 0.0)
    {
        const auto lowest = -96;
        const auto kMin =
            juce::jmax(static_cast<int>(std::nearbyint(juce::jlimit(-1000.0f, 1000.0f, decibels(start)))), lowest);
        const auto kMax =
            juce::jmax(static_cast<int>(std::nearbyint(juce::jlimit(-1000.0f, 1000.0f, decibels(end)))), lowest);
        const auto silence = positionOf(0.0);
        m_markers.push_back({minusInfinity, silence});
        last = silence;
        // From -96 up, the candidates move away from silence, so the nearest that fits is kept
        // first. On the positive side of a range from 0 to 1 with a spacing of 0.12, that is -18
        // at 0.126, then -12 at 0.251.
        for (auto k = lowest; k <= kMin; ++k)
            offer(-std::pow(10.0f, static_cast<float>(k) / 20.0f), juce::String(k));
        last = silence;
        for (auto k = lowest; k <= kMax; ++k)
            offer(std::pow(10.0f, static_cast<float>(k) / 20.0f), juce::String(k));
        return;
    }

    // On a negative range the level falls from start to end, so d runs downward and comparisons
    // are multiplied by the sign: -1 to -0.1 goes from 0 to -20 decibels.
    const auto sign = start > 0.0 ? 1.0f : -1.0f;
    const auto dMin = decibels(start), dMax = decibels(end);
    // Aims at about a tenth of the needed spacing and leaves the thinning to offer. For 0.1 to 1
    // with a spacing of 0.1, 20 * 0.1 is 2, so m is -1 and the step 0.1.
    const auto m = std::nearbyint(std::log10(std::abs(dMax - dMin) * spacing) - 1.0);
    const auto step = static_cast<float>(std::pow(10.0, m));
    if (!std::isfinite(step) || step <= 0.0f || !std::isfinite(dMin) || !std::isfinite(dMax))
        return;
    const auto decimals = juce::jmax(0, -static_cast<int>(std::floor(std::log10(step))));
    auto d = std::trunc(dMin / step) * step;
    if (!(sign * dMax > sign * d))
        return;
    for (auto count = 0; count < maximumMarkerCount; ++count)
    {
        offer(sign * std::pow(10.0f, d / 20.0f),
              decimals == 0 ? juce::String(static_cast<juce::int64>(d)) : juce::String(d, decimals));
        const auto next = d + sign * step;
        // A step lost in the precision of d would never reach the end.
        if (next == d || !(sign * next < sign * dMax))
            return;
        d = next;
    }
}

void Axis::prepareCustomMarkers()
{
    m_markers.clear();
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    auto spacing = 2.0 * m_labelHeight / getHeight();
    if (isHorizontal())
    {
        auto widest = 0.0f;
        for (auto const& marker : m_customMarkers)
            widest = juce::jmax(widest, m_font.getStringWidthFloat(marker.label));
        spacing = 2.5 * widest / getWidth();
    }
    float last = -1.0f;
    for (auto const& marker : m_customMarkers)
    {
        // The distance counts from the last mark kept, so the first of a crowded group survives.
        // The list is taken in its own order, unsorted.
        if (std::abs(marker.position - last) > spacing)
        {
            m_markers.push_back(marker);
            last = marker.position;
        }
    }
}

float Axis::pixelPosition(float t) const
{
    if (isHorizontal())
        return t * static_cast<float>(getWidth() - 2 * m_margin) + static_cast<float>(m_margin);
    // Pixels grow downwards and values upwards: at a height of 240 with a margin of 17, position 0
    // lies at 223 and 1 at 17.
    return static_cast<float>(getHeight()) - t * static_cast<float>(getHeight() - 2 * m_margin) -
           static_cast<float>(m_margin);
}

void Axis::paint(juce::Graphics& g)
{
    if (!(m_range.end - m_range.start > 0.0))
        return;
    g.setFont(m_font);
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const auto markerColour = findColour(markerColourId), textColour = findColour(textColourId);
    for (auto const& marker : m_markers)
    {
        const auto p = pixelPosition(marker.position);
        if (!std::isfinite(p))
            continue;
        const auto labelWidth = m_font.getStringWidthFloat(marker.label);
        juce::Line<float> tick;
        juce::Point<float> corner;
        switch (m_side)
        {
        case left:
            tick = {w, p, w - m_tickLength, p};
            corner = {w - m_tickLength - labelWidth - m_labelGap, p - m_labelHeight / 2.0f};
            break;
        case top:
            tick = {p, h - m_tickLength, p, h};
            corner = {p - labelWidth / 2.0f, h - m_tickLength - m_labelHeight};
            break;
        case right:
            tick = {0.0f, p, m_tickLength, p};
            corner = {m_tickLength + m_labelGap, p - m_labelHeight / 2.0f};
            break;
        default:
            tick = {p, 0.0f, p, m_tickLength};
            corner = {p - labelWidth / 2.0f, m_tickLength};
            break;
        }
        g.setColour(markerColour);
        g.drawLine(tick, 0.5f);
        g.setColour(textColour);
        g.drawText(marker.label, static_cast<int>(corner.x), static_cast<int>(corner.y), static_cast<int>(labelWidth),
                   static_cast<int>(m_labelHeight), juce::Justification::centredLeft, false);
    }

    if (m_title.isEmpty())
        return;
    juce::Graphics::ScopedSaveState save(g);
    g.setColour(textColour);
    const auto titleWidth = m_font.getStringWidthFloat(m_title);
    switch (m_side)
    {
    case left:
    case right:
    {
        const auto baseline = m_side == left ? m_labelHeight : w - m_labelHeight;
        // A quarter turn to the left about a point halfway down makes the title read upwards;
        // starting half its width before that point centres it.
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, baseline, h / 2.0f));
        g.drawSingleLineText(m_title, juce::roundToInt(baseline - titleWidth / 2.0f), juce::roundToInt(h / 2.0f));
        break;
    }
    case top:
        g.drawSingleLineText(m_title, juce::roundToInt(w / 2.0f), static_cast<int>(m_labelHeight * 1.6f),
                             juce::Justification::horizontallyCentred);
        break;
    default:
        g.drawSingleLineText(m_title, juce::roundToInt(w / 2.0f), static_cast<int>(h - m_labelHeight),
                             juce::Justification::horizontallyCentred);
        break;
    }
}

int Axis::getDragMode(juce::Point<int> const& position) const
{
    // Within 8 pixels of an end that end is grabbed, elsewhere the whole range. With a width of
    // 300 and a margin of 17, x from 10 to 24 grabs the minimum, which also wins where both ends
    // are in reach.
    const auto grab = 8;
    const auto horizontal = isHorizontal();
    const auto area = horizontal
                          ? juce::Rectangle<int>(m_margin, 0, juce::jmax(0, getWidth() - 2 * m_margin), getHeight())
                          : juce::Rectangle<int>(0, m_margin, getWidth(), juce::jmax(0, getHeight() - 2 * m_margin));
    if (!area.expanded(grab).contains(position))
        return dragNone;
    // Vertical axes grow upwards: their minimum end is at the bottom.
    const auto along = horizontal ? position.x : position.y;
    if (std::abs(along - (horizontal ? area.getX() : area.getBottom())) < grab)
        return dragMinimum;
    if (std::abs(along - (horizontal ? area.getRight() : area.getY())) < grab)
        return dragMaximum;
    return dragShift;
}

void Axis::mouseDown(juce::MouseEvent const& event)
{
    if (!m_interactive)
        return;
    if (m_mapping == nullptr)
        m_mapping = std::make_shared<velmor::IdentityValueMapping>();
    // Stored as mapped values, so a drag moves evenly on a curved scale. Each drag event is
    // measured from these rather than from the previous range, which keeps rounding from adding
    // up.
    m_dragStart[0] = m_mapping->forward(m_range.start);
    m_dragStart[1] = m_mapping->forward(m_range.end);
    m_dragMode = getDragMode(event.position.roundToInt());
}

void Axis::mouseDrag(juce::MouseEvent const& event)
{
    if (!m_interactive || m_dragMode == dragNone || m_mapping == nullptr)
        return;
    const auto offset = juce::roundToInt(isHorizontal() ? event.position.x - event.mouseDownPosition.x
                                                        : event.position.y - event.mouseDownPosition.y);
    const auto usable = (isHorizontal() ? getWidth() : getHeight()) - 2 * m_margin;
    const auto low0 = m_dragStart[0], high0 = m_dragStart[1];
    // No length to drag along, or a range the mapping cannot place: nothing sensible to move.
    if (usable <= 0 || !isFiniteValue(low0) || !isFiniteValue(high0))
        return;
    const auto d = (high0 - low0) * offset / usable;
    auto a = low0, b = high0;
    switch (m_dragMode)
    {
    case dragShift:
        a = low0 + d;
        b = high0 + d;
        break;
    case dragMaximum:
        // The minimum span counts in mapped units, not in those of the range.
        b = juce::jmax(low0 + m_minimumSpan, high0 + d);
        break;
    case dragMinimum:
        a = juce::jmin(high0 - m_minimumSpan, low0 + d);
        break;
    default:
        break;
    }
    // Equal limits mean that none were set.
    if (m_rangeLimits.start != m_rangeLimits.end)
    {
        // The width is kept where the limits allow: within 0 to 100 under the identity, 60 to 110
        // becomes 50 to 100. Stretching one end past its limit therefore carries on at the other
        // end.
        const auto lower = m_mapping->forward(m_rangeLimits.start), upper = m_mapping->forward(m_rangeLimits.end);
        if (b > upper)
        {
            a = juce::jmax(lower, upper - (b - a));
            b = upper;
        }
        else if (a < lower)
        {
            b = juce::jmin(upper, b - a + lower);
            a = lower;
        }
    }
    const auto start = m_mapping->inverse(a), end = m_mapping->inverse(b);
    // Far past the edges the mapping may give back a collapsed or undefined range.
    if (!isFiniteValue(start) || !isFiniteValue(end) || !(end > start))
        return;
    m_range = {start, end};
    rebuildMarkers();
    repaint();
    // Listeners get a copy, so one that calls setRange during the round does not change what the
    // others are told.
    const auto range = m_range;
    m_listeners.call([&range](Listener& listener) { listener.axisRangeChanged(range); });
}

void Axis::mouseUp(juce::MouseEvent const&)
{
    if (m_interactive)
        m_dragMode = dragNone;
}

void Axis::mouseDoubleClick(juce::MouseEvent const&)
{
    // The range itself stays as it is until a listener sets another.
    if (m_interactive)
        m_listeners.call([](Listener& listener) { listener.resetAxisRange(); });
}

bool Axis::hitTest(int, int)
{
    // An axis that is not interactive lets the mouse through to whatever lies behind it.
    return m_interactive;
}

juce::MouseCursor Axis::getMouseCursor()
{
    if (!m_interactive)
        return juce::Component::getMouseCursor();
    auto mode = m_dragMode;
    if (mode == dragNone)
        mode = getDragMode(getMouseXYRelative());
    switch (mode)
    {
    case dragMinimum:
    case dragMaximum:
        return juce::MouseCursor::LeftRightResizeCursor;
    case dragShift:
        return juce::MouseCursor::DraggingHandCursor;
    default:
        return juce::MouseCursor::NormalCursor;
    }
}

} // namespace velmor::audio
