#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::ui
{

/** A component that its floating window asks before the user closes it. */
class FloatingDesktopComponent : public juce::Component
{
public:
    /** True when the window may close; asked for the close button and Escape only. */
    virtual bool queryCanClose() { return true; }
};

/** Shows one component in a small always-on-top window with a title bar and a close button,
    centred on the main display. The window takes its content's size and follows it; it
    deletes itself when the content is hidden or deleted, on its close button or on Escape,
    and hands the keyboard focus back to a given component, if that still exists. */
class FloatingDesktopWindow : public juce::Component, private juce::ComponentListener, private juce::KeyListener
{
public:
    /** The window owns itself; the returned pointer only watches it. With
        deleteContentWhenClosed the window is the content's one owner. */
    static juce::Component::SafePointer<FloatingDesktopWindow> showWindow(juce::Component* content,
                                                                          juce::Component* returnFocusTo,
                                                                          const juce::String& title,
                                                                          bool deleteContentWhenClosed);

    /** The window's top left for a size on a display whose user area is given (none: the
        centre is 512, 384); never left of 0 or above 24, so the title bar stays reachable. */
    static juce::Point<int> placeFor(const juce::Rectangle<int>* userArea, int width, int height);

    ~FloatingDesktopWindow() override;

    juce::Component* getContent() const { return m_content.getComponent(); }
    void userTriedToCloseWindow() override;
    void paint(juce::Graphics&) override {}
    /** Escape without shift, control, alt or command acts as the close button. */
    bool keyPressed(const juce::KeyPress&, juce::Component*) override;
    using juce::Component::keyPressed;

private:
    FloatingDesktopWindow(juce::Component& content, juce::Component* returnFocusTo, bool ownContent);

    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged(juce::Component&) override;
    void componentBeingDeleted(juce::Component&) override;

    juce::Component::SafePointer<juce::Component> m_returnFocusTo;
    juce::Component::SafePointer<juce::Component> m_content;
    std::unique_ptr<juce::Component> m_ownedContent;
};

} // namespace velmor::ui
