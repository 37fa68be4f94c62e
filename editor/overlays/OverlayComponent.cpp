/*
 * Stores an overlay's area and passes its repaint requests to the host.
 */
#include "editor/overlays/OverlayComponent.h"

namespace velmor
{
void OverlayComponent::setParentHostBounds(const juce::Rectangle<int>& area)
{
    bounds = area;
    resized();
    if (host != nullptr)
        host->repaint();
}

void OverlayComponent::repaintHost(juce::Rectangle<int> area) const
{
    if (host == nullptr)
        return;
    // With bounds at 100, 20, the overlay's 0, 0 becomes the host's 100, 20.
    const auto visible = area.translated(bounds.getX(), bounds.getY()).getIntersection(host->getLocalBounds());
    if (!visible.isEmpty())
        host->repaint(visible);
}
} // namespace velmor
