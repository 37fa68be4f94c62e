#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velmor
{
class OverlayComponent;

/** The overlays of one host view, which it paints over its own drawing and which get the first
    claim on its mouse events. The overlays are not owned. The list order is the painting order
    (the first lies lowest) and the order in which overlays are offered events (the first is
    asked first). The host itself forwards drags and releases to the active overlay, gives the
    overlays their bounds on resize and asks them for the cursor. */
class OverlayHost
{
public:
    OverlayHost() = default;
    virtual ~OverlayHost();
    OverlayHost(const OverlayHost&) = delete;
    OverlayHost& operator=(const OverlayHost&) = delete;

    /** Appends the overlay; its bounds come from the creator or from the host's next resize. */
    void addOverlay(OverlayComponent* overlay);
    /** Removes it; when it was the active overlay there is none after. */
    void removeOverlay(OverlayComponent* overlay);
    const std::vector<OverlayComponent*>& getOverlays() const { return m_overlays; }
    /** The overlay that accepted the last press, or null. */
    OverlayComponent* getActiveOverlay() const { return m_activeOverlay; }

    /** Every overlay gets the move, without a bounds or hit test. */
    void overlayMouseMove(const juce::MouseEvent& event);
    /** The first overlay whose bounds hold the point and whose hit test accepts it becomes the
        active overlay and gets the press; its answer is returned. Without one, no overlay is
        active and the answer is false. */
    bool overlayMouseDown(const juce::MouseEvent& event);
    /** As a press, without changing the active overlay. */
    bool overlayMouseDoubleClick(const juce::MouseEvent& event);
    /** The drag or release to the active overlay, in its coordinates; false when there is none
        or it did not consume it. */
    bool overlayMouseDrag(const juce::MouseEvent& event);
    bool overlayMouseUp(const juce::MouseEvent& event);
    /** Each overlay in its bounds and coordinates, the first lowest. */
    void paintOverlays(juce::Graphics& g);
    /** Gives every overlay, in list order, the area as its bounds. */
    void setOverlayBounds(const juce::Rectangle<int>& area);
    /** The cursor that the first deciding overlay wants at a host position; false when none
        decides. */
    bool findOverlayCursor(juce::Point<int> hostPosition, juce::MouseCursor& cursor);

    /** A copy of a host event in the overlay's coordinates (its bounds' top-left is the origin). */
    static juce::MouseEvent toOverlayEvent(const juce::MouseEvent& event, const OverlayComponent& overlay);

private:
    OverlayComponent* findAccepting(const juce::MouseEvent& event) const;

    std::vector<OverlayComponent*> m_overlays;
    OverlayComponent* m_activeOverlay = nullptr;
};
} // namespace velmor
