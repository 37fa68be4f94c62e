#pragma once

// Mouse and key input handed to a window's peer as the platform would hand it: the framework
// itself finds the component under the mouse or with the keyboard focus, honours modal state and
// runs its own handlers, pop-up menus included. The components must be on the (virtual) screen.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zelvane::test
{
/** Runs the message loop until the condition holds or a generous bound passes; the condition's
    last answer. */
inline bool pumpUntil(const std::function<bool()>& condition, int boundMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(boundMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

inline void pump(int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

/** How far the synthesised events' clock runs ahead of the real one: the pauses let pass. */
inline juce::int64& eventClockLead()
{
    static juce::int64 lead = 0;
    return lead;
}

/** Lets the longest multiple-click interval pass for the mouse without waiting for it. Presses
    at one spot close in time make one double or triple click, so without this pause whether a
    press counts as a click of its own hangs on how fast the test runs. */
inline void letClickIntervalPass()
{
    eventClockLead() += 2 * juce::MouseEvent::getDoubleClickTimeout() + 1;
}

/** One mouse event at a point of the component, with the buttons and keys the modifiers hold. */
inline void sendMouse(juce::Component& component, juce::Point<int> local, juce::ModifierKeys mods)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return;
    const auto at = peer->getComponent().getLocalPoint(&component, local.toFloat());
    juce::ModifierKeys::currentModifiers = mods;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis() + eventClockLead());
}

inline void moveMouseTo(juce::Component& component, juce::Point<int> local)
{
    sendMouse(component, local, {});
}

/** Move there, press the left button and release it. */
inline void clickAt(juce::Component& component, juce::Point<int> local)
{
    moveMouseTo(component, local);
    sendMouse(component, local, juce::ModifierKeys::leftButtonModifier);
    sendMouse(component, local, {});
}

/** Press the left button at from (with the keys held), move by (dx, dy) in ten steps, release. */
inline void dragBy(juce::Component& component, juce::Point<int> from, int dx, int dy, juce::ModifierKeys held = {})
{
    const auto down = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | held.getRawFlags());
    moveMouseTo(component, from);
    sendMouse(component, from, down);
    for (int step = 1; step <= 10; ++step)
        sendMouse(component, from.translated(dx * step / 10, dy * step / 10), down);
    sendMouse(component, from.translated(dx, dy), {});
}

inline void clickOn(juce::Component& component)
{
    clickAt(component, component.getLocalBounds().getCentre());
}

/** Opens the slider's text box and waits until its editor has the keyboard focus, which comes
    back through the X server; whether it has. */
inline bool openTextBox(juce::Slider& slider)
{
    slider.showTextBox();
    return pumpUntil(
        [] { return dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()) != nullptr; });
}

/** A key as the window with the keyboard focus gets it (or the first window when none has it). */
inline bool pressKey(const juce::KeyPress& key)
{
    juce::ComponentPeer* peer = nullptr;
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        peer = focused->getPeer();
    if (peer == nullptr && juce::ComponentPeer::getNumPeers() > 0)
        peer = juce::ComponentPeer::getPeer(0);
    return peer != nullptr && peer->handleKeyPress(key);
}

inline void typeText(const juce::String& text)
{
    for (auto c : text)
        pressKey(juce::KeyPress(static_cast<int>(c), {}, c));
}

/** Select all of the focused field's text, so that what is typed next replaces it. */
inline void selectAll()
{
    pressKey(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
}

/** The pop-up menu window showing now, or null. */
inline juce::Component* shownPopupMenu()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = desktop.getComponent(i); window->getName() == "menu" && window->isShowing())
            return window;
    return nullptr;
}

/** The item of the menu window with the text, or null. */
inline juce::Component* popupItem(juce::Component& menu, const juce::String& text)
{
    for (auto* child : menu.getChildren())
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
            return child;
    return nullptr;
}

/** Picks a menu item as a mouse does: over it, press, release. A menu ignores a release in its
    first quarter second (the release of the click that opened it), so this waits that long. */
inline void pickPopupItem(juce::Component& item)
{
    const auto centre = item.getLocalBounds().getCentre();
    moveMouseTo(item, centre);
    pump(300);
    moveMouseTo(item, centre);
    sendMouse(item, centre, juce::ModifierKeys::leftButtonModifier);
    sendMouse(item, centre, {});
}
} // namespace zelvane::test
