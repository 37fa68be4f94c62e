#pragma once

// Driving a panel's combo boxes and value boxes with synthesised mouse and key events, as a
// person does: shared by the panel tests of the processor families.

#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace zelvane::test
{
/** Opens the box's list with a click on its arrow and picks the item with the mouse. */
inline void pickFromBox(juce::ComboBox& box, const juce::String& text)
{
    clickAt(box, {box.getWidth() - 8, box.getHeight() / 2});
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), text);
    ASSERT_NE(item, nullptr) << text;
    pickPopupItem(*item);
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() == nullptr; }));
    pump();
}

/** Opens the slider's value box with the mouse, types the text over its value and presses Return. */
inline void typeIntoTextBox(juce::Slider& slider, const juce::String& text)
{
    juce::Label* box = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            box = label;
    ASSERT_NE(box, nullptr);
    const auto centre = box->getLocalBounds().getCentre();
    moveMouseTo(*box, centre);
    for (int click = 0; click < 2; ++click)
    {
        sendMouse(*box, centre, juce::ModifierKeys::leftButtonModifier);
        sendMouse(*box, centre, {});
    }
    const auto focusedEditor = []
    { return dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()); };
    if (!pumpUntil([&] { return focusedEditor() != nullptr; }, 1000))
    {
        // The window may not have the focus yet after a menu closed: give it to the editor.
        ASSERT_NE(box->getCurrentTextEditor(), nullptr);
        box->getCurrentTextEditor()->grabKeyboardFocus();
        ASSERT_TRUE(pumpUntil([&] { return focusedEditor() != nullptr; }, 1000));
    }
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}

/** A drag across a horizontal slider's track from x 40 to 300, as one gesture. */
inline void dragAcross(juce::Slider& slider)
{
    const int y = slider.getHeight() / 2;
    moveMouseTo(slider, {40, y});
    sendMouse(slider, {40, y}, juce::ModifierKeys::leftButtonModifier);
    for (int x = 60; x <= 300; x += 20)
        sendMouse(slider, {x, y}, juce::ModifierKeys::leftButtonModifier);
    sendMouse(slider, {300, y}, {});
    pump();
}
} // namespace zelvane::test
