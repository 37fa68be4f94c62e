#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace velmor::ui
{

/** Where a panel goes relative to the node it is docked at. The values are stored. */
enum class DockPosition : int
{
    Center = 0, ///< as a tab of the target
    Up = 1,
    Left = 2,
    Right = 3,
    Down = 4,
    Floating = 5 ///< in a floating window of its own
};

/** How a split pane gives length to a panel. The values are written to the saved layout. */
enum class ResizeMode : int
{
    Fixed = 0,  ///< keeps its own length unless the panels must be scaled to fit
    Stretch = 1 ///< takes the length the fixed panels leave
};

/** The base of everything the docking framework places. It remembers the panel's last dock
    request, so that a hidden panel can be shown again where it was, and the drop targets the
    panel offers while another one is dragged over it.

    A panel has two names: the dock name (m_name, untranslated and stable, the key of the saved
    layout) and the component name (translated, shown in title bars and tabs). */
class DockableComponent : public juce::Component
{
public:
    DockableComponent() = default;

    juce::String m_name;
    int m_lastDockId = -1;
    ResizeMode m_lastResizeMode = ResizeMode::Stretch;
    DockPosition m_lastPosition = DockPosition::Down;
    std::set<DockPosition> m_allowedPositions{DockPosition::Center, DockPosition::Up, DockPosition::Left,
                                              DockPosition::Right, DockPosition::Down};
};

} // namespace velmor::ui
