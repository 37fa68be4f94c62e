/*
 * Passes a host view's mouse events, painting and bounds on to a list of overlays it does not own.
 * A press goes to the first overlay that accepts its position, and that overlay stays active for
 * the drags and the release that follow, wherever the pointer goes. Moves are sent to the whole
 * list, and double-clicks look for an accepting overlay afresh.
 */
#include "editor/overlays/OverlayHost.h"

#include "editor/overlays/OverlayComponent.h"

#include <algorithm>

namespace velmor
{
OverlayHost::~OverlayHost()
{
    // The overlays belong to their creators.
    m_overlays.clear();
    m_activeOverlay = nullptr;
}

void OverlayHost::addOverlay(OverlayComponent* overlay)
{
    if (overlay != nullptr)
        m_overlays.push_back(overlay);
}

void OverlayHost::removeOverlay(OverlayComponent* overlay)
{
    m_overlays.erase(std::remove(m_overlays.begin(), m_overlays.end(), overlay), m_overlays.end());
    // Otherwise a drag or release after the removal would still go to an overlay its creator may
    // have destroyed.
    if (m_activeOverlay == overlay)
        m_activeOverlay = nullptr;
}

juce::MouseEvent OverlayHost::toOverlayEvent(const juce::MouseEvent& event, const OverlayComponent& overlay)
{
    const auto origin = overlay.getBounds().getPosition();
    // With an overlay at 100, 20, a host position of 130, 50 becomes 30, 30. The press position
    // shifts equally, so drag distances stay the same.
    const auto position = event.position - origin.toFloat();
    const auto downPosition = (event.getMouseDownPosition() - origin).toFloat();
    return juce::MouseEvent(event.source, position, event.mods, event.pressure, event.orientation, event.rotation,
                            event.tiltX, event.tiltY, event.eventComponent, event.originalComponent, event.eventTime,
                            downPosition, event.mouseDownTime, event.getNumberOfClicks(),
                            event.mouseWasDraggedSinceMouseDown());
}

OverlayComponent* OverlayHost::findAccepting(const juce::MouseEvent& event) const
{
    for (auto* overlay : m_overlays)
    {
        const auto& b = overlay->getBounds();
        if (!b.contains(event.x, event.y))
            continue;
        if (overlay->hitTest(event.x - b.getX(), event.y - b.getY()))
            return overlay;
    }
    return nullptr;
}

void OverlayHost::overlayMouseMove(const juce::MouseEvent& event)
{
    // Sent without a bounds test, so an overlay also learns that the pointer has left its handles.
    // The loop runs over a copy because a handler that adds or removes overlays would invalidate
    // iterators into the list.
    for (auto* overlay : std::vector<OverlayComponent*>(m_overlays))
        overlay->mouseMove(toOverlayEvent(event, *overlay));
}

bool OverlayHost::overlayMouseDown(const juce::MouseEvent& event)
{
    m_activeOverlay = findAccepting(event);
    if (m_activeOverlay == nullptr)
        return false;
    // Active before the press is handed on, so that an overlay answering false still gets the
    // drags and the release.
    return m_activeOverlay->mouseDown(toOverlayEvent(event, *m_activeOverlay));
}

bool OverlayHost::overlayMouseDoubleClick(const juce::MouseEvent& event)
{
    auto* overlay = findAccepting(event);
    return overlay != nullptr && overlay->mouseDoubleClick(toOverlayEvent(event, *overlay));
}

bool OverlayHost::overlayMouseDrag(const juce::MouseEvent& event)
{
    return m_activeOverlay != nullptr && m_activeOverlay->mouseDrag(toOverlayEvent(event, *m_activeOverlay));
}

bool OverlayHost::overlayMouseUp(const juce::MouseEvent& event)
{
    return m_activeOverlay != nullptr && m_activeOverlay->mouseUp(toOverlayEvent(event, *m_activeOverlay));
}

void OverlayHost::paintOverlays(juce::Graphics& g)
{
    for (auto* overlay : m_overlays)
    {
        juce::Graphics::ScopedSaveState state(g);
        const auto& b = overlay->getBounds();
        // The clip is set before the transform because the bounds are in host coordinates. The
        // saved state undoes both before the next overlay.
        g.reduceClipRegion(b);
        g.addTransform(juce::AffineTransform::translation(float(b.getX()), float(b.getY())));
        overlay->paint(g);
    }
}

void OverlayHost::setOverlayBounds(const juce::Rectangle<int>& area)
{
    for (auto* overlay : std::vector<OverlayComponent*>(m_overlays))
        overlay->setParentHostBounds(area);
}

bool OverlayHost::findOverlayCursor(juce::Point<int> hostPosition, juce::MouseCursor& cursor)
{
    // The first overlay to set a cursor decides; the bounds are not tested here, so each overlay
    // judges the position itself.
    for (auto* overlay : m_overlays)
        if (overlay->getMouseCursor(hostPosition - overlay->getBounds().getPosition(), cursor))
            return true;
    return false;
}
} // namespace velmor
