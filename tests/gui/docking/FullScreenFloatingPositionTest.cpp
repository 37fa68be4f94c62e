// A floating window that was full screen comes back full screen: the layout's cleaning keeps
// the "fs" mark in front of a valid window position.

#include "gui/docking/DockingState.h"

#include <gtest/gtest.h>

#include <map>

using velmor::ui::DockingState;

TEST(FullScreenFloatingPosition, CleaningKeepsTheFullScreenMark)
{
    struct Case
    {
        const char* position;
        const char* kept;
    };
    // The second case has two spaces after the mark, a negative x and a frame part: the spaces
    // shrink to one and the rest stays. The last two show that no mark is added where there was
    // none.
    const Case cases[] = {
        {"fs 10 20 300 200", "fs 10 20 300 200"},
        {"fs  -40 0 1920 1080 frame 1 24 1 1", "fs -40 0 1920 1080 frame 1 24 1 1"},
        {"10 20 300 200", "10 20 300 200"},
        {"10 20 300 200 frame 0 0 0 0", "10 20 300 200 frame 0 0 0 0"},
    };
    // The map holds untyped pointers, so the addresses of two integers are enough to tell the
    // panels apart.
    const int wizard = 0, meter = 0;
    const std::map<juce::String, void const*> panels{{"Wizard", &wizard}, {"Level Meter", &meter}};
    for (const auto& c : cases)
    {
        std::string error;
        // The smallest layout for this: the main document plus one floating entry, whose position
        // passes through reading first and cleaning second.
        const auto main =
            DockingState::read(juce::String("<MAIN><CONTENT NAME=\"Wizard\"/><FLOATING NAME=\"Level Meter\" "
                                            "POSITION=\"") +
                                   c.position + "\"/></MAIN>",
                               error);
        ASSERT_NE(main, nullptr) << c.position << ": " << error;
        const auto clean = DockingState::clean(*main, panels, "Wizard");
        ASSERT_NE(clean, nullptr) << c.position;
        const auto* floating = clean->getChildByName("FLOATING");
        ASSERT_NE(floating, nullptr) << c.position;
        EXPECT_EQ(floating->getStringAttribute("POSITION"), juce::String(c.kept)) << c.position;
    }
}
