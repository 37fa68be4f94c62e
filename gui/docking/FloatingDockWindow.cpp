#include "gui/docking/FloatingDockWindow.h"

#include "gui/docking/ComponentDock.h"

namespace velmor::ui
{

FloatingDockWindow::FloatingDockWindow(ComponentDock* root, DockableComponent* panel)
    : juce::DocumentWindow(panel->getName(), juce::Colour(0xff454954), juce::DocumentWindow::allButtons, true),
      m_root(root), m_panel(panel)
{
    m_root->m_floatingWindows.push_back(this);
    setContentNonOwned(panel, true);
    setTitleBarTextCentred(true);
    setResizable(true, false);
    setUsingNativeTitleBar(false);
    setAlwaysOnTop(true);
}

FloatingDockWindow* FloatingDockWindow::tearOut(ComponentDock* root, DockableComponent* panel,
                                                juce::Point<int> screenPosition, juce::Point<int> offset)
{
    auto* window = new FloatingDockWindow(root, panel);
    window->setBounds(screenPosition.x - offset.x, screenPosition.y - offset.y, panel->getWidth() + 8,
                      panel->getHeight() + 36);
    window->setAlpha(dragAlpha);
    window->setVisible(true);
    return window;
}

FloatingDockWindow::~FloatingDockWindow()
{
    m_root->m_floatingWindows.remove(this);
}

void FloatingDockWindow::mouseDown(juce::MouseEvent const& e)
{
    juce::DocumentWindow::mouseDown(e);
    setAlpha(dragAlpha);
}

void FloatingDockWindow::mouseDrag(juce::MouseEvent const& e)
{
    juce::DocumentWindow::mouseDrag(e);
    m_root->updateDockOptions(m_panel, e.getScreenPosition());
}

void FloatingDockWindow::mouseUp(juce::MouseEvent const& e)
{
    juce::DocumentWindow::mouseUp(e);
    setAlpha(1.0f);
    // The panel now lives in the tree; the window goes once this handler has returned.
    if (m_root->completeDock(m_panel))
        callAsync([this] { delete this; });
}

void FloatingDockWindow::closeButtonPressed()
{
    // Called from the close button's click: the panel is taken out now, the window itself goes
    // once the click has been handled (or with the root, which then drops the pending call).
    clearContentComponent();
    setVisible(false);
    callAsync([this] { delete this; });
}

} // namespace velmor::ui
