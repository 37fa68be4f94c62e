#pragma once

#include "editor/base/BaseViewRange.h"
#include "editor/overlays/OverlayComponent.h"
#include "model/automation/AutomationCurve.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace velmor
{
/** Draws an automation curve over its host and edits it with the mouse: a press on the curve
    inserts a point, points are dragged in time and value, the selected point's two shape handles
    bend the segments on either side, and a double-click on a point removes it.

    The curve may be played meanwhile (the prefetch thread renders it): every edit step hands the
    curve a whole new point list, never a list changed in place, so the player sees each step
    complete or not at all. The creator keeps the overlay's view range equal to the host's and
    repaints the host after changing it. Message thread only. */
class AutomationCurveOverlay : public OverlayComponent, public BaseViewRange
{
public:
    enum HandleType : int
    {
        pointHandle = 0,
        leftShapeHandle = 1,
        rightShapeHandle = 2
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Before the curve changes (a panel stores its undo state here). */
        virtual void curveAboutToChange(AutomationCurveOverlay*) = 0;
        /** After an edit. */
        virtual void curveChanged(AutomationCurveOverlay*) {}
    };

    AutomationCurveOverlay(juce::Component* host, audio::AutomationCurve* curve, double sampleRate);

    std::vector<Listener*> listeners;
    std::function<juce::String(const audio::AutomationPoint&)> pointTextFunction;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    juce::Colour curveColour{0xff4682b4};
    static constexpr int handleSize = 5;

    /** The square of a point or one of its shape handles; empty for an index out of range. */
    juce::Rectangle<int> getHandleRect(int index, HandleType handle) const;
    /** The point whose square holds the position (handle 0), else a shape handle of the selected
        point; −1 (handle unchanged) for none. */
    int findPointIndex(juce::Point<int> position, HandleType& handle) const;

    int getSelectedIndex() const { return selectedIndex; }
    int getHoveredIndex() const { return hoveredIndex; }
    HandleType getHoveredHandle() const { return hoveredHandle; }
    bool isValueLabelVisible() const { return valueLabelVisible; }

    // Coordinates.
    int64_t sampleOfPoint(const audio::AutomationPoint& point) const;
    float yOfValue(float value) const;
    float valueAtY(float y) const;
    juce::Point<int> pixelOfPoint(const audio::AutomationPoint& point) const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool hitTest(int x, int y) override;
    bool mouseDown(const juce::MouseEvent& event) override;
    bool mouseDrag(const juce::MouseEvent& event) override;
    bool mouseUp(const juce::MouseEvent& event) override;
    bool mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;
    bool getMouseCursor(const juce::Point<int>& position, juce::MouseCursor& cursor) override;

private:
    audio::AutomationCurve::PointList points() const { return *curve->getPoints(); }
    /** Hands the edited list to the curve as a whole. */
    void publish(audio::AutomationCurve::PointList list);
    template <typename Call> void tell(Call&& call)
    {
        for (auto* listener : listeners)
            call(*listener);
    }
    void repaintOverlay() { repaintHost({0, 0, bounds.getWidth(), bounds.getHeight()}); }

    audio::AutomationCurve* curve;
    bool pointsModified = false;
    double sampleRate;
    int selectedIndex = -1;
    int hoveredIndex = -1;
    HandleType hoveredHandle = pointHandle;
    HandleType dragHandle = pointHandle;
    int64_t dragLowerLimit = 0;
    int64_t dragUpperLimit = 0;
    juce::Path leftShapeMarker;
    juce::Path rightShapeMarker;
    bool valueLabelVisible = false;
};
} // namespace velmor
