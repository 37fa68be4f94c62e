#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor
{
/** A light-weight layer drawn over a host view: no window, no children, no focus. The host
    paints it, tests it and forwards mouse events to it, in the overlay's own coordinates (the
    top-left corner of its bounds is their origin). The overlay belongs to whoever made it, who
    removes it from the host before destroying it. */
class OverlayComponent
{
public:
    explicit OverlayComponent(juce::Component* hostComponent) : host(hostComponent) {}
    virtual ~OverlayComponent() = default;
    OverlayComponent(const OverlayComponent&) = delete;
    OverlayComponent& operator=(const OverlayComponent&) = delete;

    virtual void paint(juce::Graphics&) = 0;
    /** Called after the bounds changed. */
    virtual void resized() = 0;
    /** True when the overlay consumed the event. */
    virtual bool mouseDown(const juce::MouseEvent&) = 0;
    virtual bool mouseUp(const juce::MouseEvent&) = 0;
    virtual bool mouseDrag(const juce::MouseEvent&) { return false; }
    virtual void mouseMove(const juce::MouseEvent&) {}
    virtual bool mouseDoubleClick(const juce::MouseEvent&) = 0;
    /** An overlay that decides the cursor at this overlay-relative position sets it and returns
        true. */
    virtual bool getMouseCursor(const juce::Point<int>& position, juce::MouseCursor& cursor) { return false; }
    /** Whether the overlay wants a press or double-click at this overlay-relative point. */
    virtual bool hitTest(int x, int y) = 0;
    /** Stores the area as the bounds, calls resized and repaints the host. */
    virtual void setParentHostBounds(const juce::Rectangle<int>& area);

    const juce::Rectangle<int>& getBounds() const { return bounds; }
    juce::Component* getHost() const { return host; }

protected:
    /** Repaints the host in an overlay-relative area, clipped to the host. */
    void repaintHost(juce::Rectangle<int> area) const;

    juce::Rectangle<int> bounds;
    juce::Component* host;
};
} // namespace velmor
