#pragma once

#include "core/types/ListenerList.h"
#include "core/types/Range.h"
#include "dsp/blocks/BaseValueMapping.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>
#include <vector>

namespace velmor::audio
{

/** The value scale beside a graph: ticks with labels for a value range, and a title. Markers are
    chosen automatically (steps of 1, 2 and 5 times a power of ten through a value mapping), as
    decibels of a linear amplitude range, or from the owner's list; labels never collide. An
    interactive axis lets the user shift or stretch its range with the mouse. */
class Axis : public juce::Component
{
public:
    enum ColourIds
    {
        markerColourId = 0x2001100,
        textColourId = 0x2001101
    };
    enum MarkerMode
    {
        automaticMarkers = 0,
        decibelMarkers = 1,
        customMarkers = 2
    };
    enum Side
    {
        left = 0,
        top = 1,
        right = 2,
        bottom = 3
    };
    enum DragMode
    {
        dragNone = 0,
        dragMinimum = 1,
        dragMaximum = 2,
        dragShift = 3
    };

    struct Marker
    {
        juce::String label;
        float position = 0.0f; ///< 0 at the minimum end, 1 at the maximum end
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void axisRangeChanged(velmor::types::Range<double> const&) = 0;
        virtual void resetAxisRange() = 0;
    };

    /** No axis makes more markers than this, whatever its range and size. */
    static constexpr int maximumMarkerCount = 1000;

    Axis();

    void setValueMapping(std::shared_ptr<velmor::BaseValueMapping> mapping);
    std::shared_ptr<velmor::BaseValueMapping> getValueMapping() const { return m_mapping; }
    void setCustomMarkers(std::list<Marker> const& markers);
    std::vector<float> getCurrentMarkerPositions() const;
    std::list<Marker> const& getMarkers() const { return m_markers; }

    void prepareAutomaticMarkers();
    void prepareDecibelMarkers();
    void prepareCustomMarkers();

    void setRange(double start, double end);
    velmor::types::Range<double> getRange() const { return m_range; }
    void setSide(int side);
    void setMarkerMode(int mode);
    void setTitle(juce::String const& title);
    void setMargin(int pixels) { m_margin = pixels; }
    void setInteractive(bool interactive) { m_interactive = interactive; }
    void setRangeLimits(double lower, double upper) { m_rangeLimits = {lower, upper}; }
    void setMinimumSpan(double span) { m_minimumSpan = span; }
    void addListener(Listener* listener) { m_listeners.add(listener); }
    void removeListener(Listener* listener) { m_listeners.remove(listener); }

    int getDragMode(juce::Point<int> const& position) const;
    juce::Font const& getFont() const { return m_font; }

    void mouseDown(juce::MouseEvent const&) override;
    void mouseDrag(juce::MouseEvent const&) override;
    void mouseUp(juce::MouseEvent const&) override;
    void mouseDoubleClick(juce::MouseEvent const&) override;
    bool hitTest(int x, int y) override;
    juce::MouseCursor getMouseCursor() override;
    void paint(juce::Graphics&) override;
    void resized() override;

    /** The label of a value under a step: decimals for steps below 1, whole numbers above, and
        from 1000 up under steps of 100 or more, thousands with "k" ("1k", "1.5k", "20k"). */
    static juce::String labelText(double value, double step);

private:
    bool isHorizontal() const { return m_side == top || m_side == bottom; }
    void rebuildMarkers();
    /** Normalised place of a value through the mapping. */
    double normalised(double value) const;
    /** The smallest step of 1, 2 or 5 times a power of ten whose normalised width from a reaches
        the threshold; 0 when there is none. */
    double findStep(double from, double threshold) const;
    float pixelPosition(float position) const;

    velmor::ListenerList<Listener> m_listeners;
    int m_markerMode = automaticMarkers;
    int m_side = left;
    velmor::types::Range<double> m_range{0.0, 100.0};
    std::list<Marker> m_markers;
    std::list<Marker> m_customMarkers;
    int m_margin = 17;
    float m_labelHeight = 12.0f;
    juce::String m_title;
    std::shared_ptr<velmor::BaseValueMapping> m_mapping;
    juce::Font m_font{12.0f};
    float m_tickLength = 6.0f;
    float m_labelGap = 2.0f;
    bool m_interactive = false;
    int m_dragMode = dragNone;
    double m_dragStart[2] = {0.0, 0.0};
    velmor::types::Range<double> m_rangeLimits{0.0, 0.0};
    double m_minimumSpan = 1.0;
};

} // namespace velmor::audio
