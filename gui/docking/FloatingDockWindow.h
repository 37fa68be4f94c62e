#pragma once

#include "core/tasks/AsyncNotifications.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{

class ComponentDock;
class DockableComponent;

/** A window that shows one panel outside the dock tree: while it is dragged onto a drop target,
    and afterwards when it was released elsewhere. It does not own the panel. */
class FloatingDockWindow : public juce::DocumentWindow, public velmor::AsyncNotifications
{
public:
    FloatingDockWindow(ComponentDock* root, DockableComponent* panel);
    ~FloatingDockWindow() override;

    DockableComponent* getPanel() const { return m_panel; }

    /** Tears the panel out of the tree into a translucent window under the pointer, placed so that
        the pointer keeps its offset from the window's corner. */
    static FloatingDockWindow* tearOut(ComponentDock* root, DockableComponent* panel, juce::Point<int> screenPosition,
                                       juce::Point<int> offset);

    void mouseDown(juce::MouseEvent const&) override;
    void mouseDrag(juce::MouseEvent const&) override;
    void mouseUp(juce::MouseEvent const&) override;
    void closeButtonPressed() override;

    static constexpr float dragAlpha = 0.7f;

private:
    ComponentDock* m_root;
    DockableComponent* m_panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FloatingDockWindow)
};

} // namespace velmor::ui
