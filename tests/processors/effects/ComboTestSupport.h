#pragma once

#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

namespace zelvane::test
{
/** Opens a combo box with the mouse and picks the item with the text. */
inline void pickFromCombo(juce::ComboBox& box, const juce::String& text)
{
    clickOn(box);
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), text);
    ASSERT_NE(item, nullptr) << text;
    pickPopupItem(*item);
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() == nullptr; }));
    dispatchPending();
}
} // namespace zelvane::test
