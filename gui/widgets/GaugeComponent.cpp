/*
 * Draws a value as a bar rising from the bottom edge and a second value as a thin line, both
 * mapped linearly from m_range to the component's height; setters store their input and request a
 * repaint.
 */
#include "gui/widgets/GaugeComponent.h"

#include <cmath>

namespace velmor::ui
{

GaugeComponent::GaugeComponent()
{
    setColour(barColourId, juce::Colour(0xff4682b4));
    setColour(backgroundColourId, juce::Colour(0x1affffff));
}

void GaugeComponent::setValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    repaint();
}

void GaugeComponent::setMarker(float marker)
{
    if (marker == m_marker)
        return;
    m_marker = marker;
    repaint();
}

void GaugeComponent::setRange(juce::Range<double> range)
{
    m_range = range;
    repaint();
}

void GaugeComponent::paint(juce::Graphics& g)
{
    g.fillAll(findColour(backgroundColourId));
    const double span = m_range.getEnd() - m_range.getStart();
    // Over an empty range no level has a place on the scale.
    if (!(span != 0.0) || !std::isfinite(span))
        return;

    const double height = getHeight();
    // Pixel rows grow downwards, so the scale is flipped: 2.5 in a range of 0 to 10 at height 200
    // gives y = 150, a bar 50 pixels tall. Values at or below the start draw no bar.
    const auto y = static_cast<float>(height + (m_value - m_range.getStart()) / span * (0.0 - height));
    g.setColour(findColour(barColourId));
    if (std::isfinite(y) && y < height)
        g.fillRect(juce::Rectangle<float>(0.0f, y, static_cast<float>(getWidth()), static_cast<float>(height) - y));

    // A marker outside the range, or NaN, is left out rather than clamped.
    if (m_marker >= m_range.getStart() && m_marker <= m_range.getEnd() && getWidth() > 0)
    {
        const int markerY = juce::roundToInt(height + (m_marker - m_range.getStart()) / span * (0.0 - height));
        g.fillRect(0, markerY, getWidth(), 1);
    }
}

} // namespace velmor::ui
