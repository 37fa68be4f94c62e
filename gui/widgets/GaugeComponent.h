#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{

/** A vertical bar gauge: filled from the bottom up to a value within a range, with a one-pixel
    marker line at a second value. */
class GaugeComponent : public juce::Component
{
public:
    enum ColourIds
    {
        barColourId = 0x2001d00,
        backgroundColourId = 0x2001d01
    };

    GaugeComponent();

    void setValue(double value);
    void setMarker(float marker);
    /** The minimum is the bottom edge, the maximum the top edge. An empty range draws the
        background only. */
    void setRange(juce::Range<double> range);

    double getValue() const { return m_value; }
    float getMarker() const { return m_marker; }
    juce::Range<double> getRange() const { return m_range; }

    void paint(juce::Graphics&) override;

private:
    double m_value = 0.0;
    float m_marker = 0.0f;
    juce::Range<double> m_range;
};

} // namespace velmor::ui
