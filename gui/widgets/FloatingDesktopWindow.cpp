/*
 * Opens a self-owning desktop window around one content component and ties the lifetimes of the
 * two together. showWindow creates the window, which then listens to its content: a resize is
 * followed, while hiding or deleting the content ends in "delete this". The close button and
 * Escape share userTriedToCloseWindow, where the content may refuse. Whichever way the window
 * ends, its destructor returns the focus and detaches the content, deleting it if owned.
 */
#include "gui/widgets/FloatingDesktopWindow.h"

#include <algorithm>

namespace velmor::ui
{

juce::Component::SafePointer<FloatingDesktopWindow> FloatingDesktopWindow::showWindow(juce::Component* content,
                                                                                      juce::Component* returnFocusTo,
                                                                                      const juce::String& title,
                                                                                      bool deleteContentWhenClosed)
{
    if (content == nullptr)
        return {};
    auto* window = new FloatingDesktopWindow(*content, returnFocusTo, deleteContentWhenClosed);
    window->setName(title);
    window->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    window->setAlwaysOnTop(true);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const juce::Rectangle<int>* area = display != nullptr ? &display->userArea : nullptr;
    // The size already matches the content here, because the constructor took it over; content
    // therefore needs its size before showWindow is called.
    window->setTopLeftPosition(placeFor(area, window->getWidth(), window->getHeight()));
    window->setVisible(true);
    window->toFront(true);
    content->setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    return window;
}

juce::Point<int> FloatingDesktopWindow::placeFor(const juce::Rectangle<int>* userArea, int width, int height)
{
    // A user area of 1920 x 1040 at 0, 0 has its centre at 960, 520, so a 400 x 300 window lands
    // at 760, 370.
    const int cx = userArea != nullptr ? userArea->getX() + userArea->getWidth() / 2 : 512;
    const int cy = userArea != nullptr ? userArea->getY() + userArea->getHeight() / 2 : 384;
    return {std::max(cx - width / 2, 0), std::max(cy - height / 2, 24)};
}

FloatingDesktopWindow::FloatingDesktopWindow(juce::Component& content, juce::Component* returnFocusTo, bool ownContent)
    : m_returnFocusTo(returnFocusTo), m_content(&content)
{
    addKeyListener(this);
    if (ownContent)
        m_ownedContent.reset(&content);
    content.setVisible(true);
    addAndMakeVisible(content);
    setSize(content.getWidth(), content.getHeight());
    setOpaque(true);
    // Registered last, so that showing the content above does not reach the callbacks, which may
    // delete the window.
    content.addComponentListener(this);
}

FloatingDesktopWindow::~FloatingDesktopWindow()
{
    if (auto* focus = m_returnFocusTo.getComponent())
        if (focus->isShowing() || focus->isOnDesktop())
            focus->grabKeyboardFocus();
    removeKeyListener(this);
    if (auto* content = m_content.getComponent())
    {
        // Must precede setVisible(false): the visibility callback would otherwise delete the
        // window a second time from inside its own destructor.
        content->removeComponentListener(this);
        content->setVisible(false);
        removeChildComponent(content);
    }
    m_ownedContent.reset();
}

void FloatingDesktopWindow::userTriedToCloseWindow()
{
    // Content of another type, or content that is already gone, closes without being asked.
    if (auto* closable = dynamic_cast<FloatingDesktopComponent*>(m_content.getComponent()))
        if (!closable->queryCanClose())
            return;
    delete this;
}

void FloatingDesktopWindow::componentMovedOrResized(juce::Component& content, bool, bool wasResized)
{
    if (wasResized)
        setSize(content.getWidth(), content.getHeight());
}

void FloatingDesktopWindow::componentVisibilityChanged(juce::Component& content)
{
    if (!content.isVisible())
        delete this;
}

void FloatingDesktopWindow::componentBeingDeleted(juce::Component& content)
{
    // Whoever deletes the content owns it now; the window must not delete it a second time.
    if (m_ownedContent.get() == &content)
        (void)m_ownedContent.release();
    content.removeComponentListener(this);
    removeChildComponent(&content);
    // Cleared so that the destructor skips its detaching steps on a component that is already
    // being destroyed.
    m_content = nullptr;
    delete this;
}

bool FloatingDesktopWindow::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto modifiers = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier |
                           juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier;
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().testFlags(modifiers))
        return false;
    // The window may be deleted on return, so no member may be touched after this. The key counts
    // as handled even when the content refuses to close.
    userTriedToCloseWindow();
    return true;
}

} // namespace velmor::ui
