/*
 * Checks the about dialog's fixed layout, its texts and its light look under a different default
 * theme. One test reads bounds, names and texts from the components; the others render the dialog
 * to an image and judge pixels by exact colour, by nearness or by count. The rendering tests set
 * the name label first, so that there is a title to look at.
 */
#include "gui/panels/AboutDialog.h"
#include "gui/themes/SteelTheme.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::AboutDialog;
using velmor::ui::SteelTheme;

using namespace zelvane::test;

TEST(AboutDialog, IsAFixedSteelPanelWithItsLabelsAndOk)
{
    AboutDialog about;
    EXPECT_EQ(about.getBounds(), juce::Rectangle<int>(0, 0, 400, 240));
    EXPECT_NE(dynamic_cast<SteelTheme*>(&about.getLookAndFeel()), nullptr);
    EXPECT_EQ(about.getVersionLabel().getText(), "");
    EXPECT_EQ(about.getVersionLabel().getName(), "versionLabel");
    EXPECT_EQ(about.getMakerLabel().getText(), "Velmor Digital");
    EXPECT_EQ(about.getNameLabel().getName(), "velmorLabel");
    EXPECT_TRUE(about.getRightsLabel().getText().endsWith("All rights reserved."));
    EXPECT_EQ(about.getOkButton().getName(), "okButton");
    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {{&about.getMakerLabel(), {16, 32, 368, 32}},
                                                                        {&about.getNameLabel(), {13, 64, 371, 48}},
                                                                        {&about.getVersionLabel(), {16, 112, 368, 24}},
                                                                        {&about.getRightsLabel(), {16, 192, 256, 40}},
                                                                        {&about.getOkButton(), {288, 200, 94, 24}}};
    for (const auto& [child, bounds] : layout)
        EXPECT_EQ(child->getBounds(), bounds) << child->getName();
    // The layout must not follow the size. A button tied to the lower right corner would move to
    // 600 - 112 = 488 and 400 - 40 = 360, but it has to stay at 288, 200.
    about.setSize(600, 400);
    about.resized();
    EXPECT_EQ(about.getOkButton().getBounds(), juce::Rectangle<int>(288, 200, 94, 24));
}

TEST(AboutDialog, KeepsTheSteelLookUnderTheDarkDefault)
{
    // Stops here if another look is the default, since the colours below would then not show that
    // the dialog keeps its own.
    ASSERT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &theme());
    AboutDialog about;
    about.getNameLabel().setText("Reverb", juce::dontSendNotification);
    EXPECT_EQ(about.getNameLabel().findColour(juce::Label::textColourId).getARGB(), 0xff000000u);
    EXPECT_EQ(about.getOkButton().findColour(juce::TextButton::buttonColourId).getARGB(), 0xffffda73u);
    const auto image = snapshot(about);
    ASSERT_EQ(image.getWidth(), 400);
    ASSERT_EQ(image.getHeight(), 240);
    EXPECT_EQ(argb(image, 2, 2), 0xffffffffu);
    EXPECT_EQ(argb(image, 398, 238), 0xffffffffu);
    // The OK face is the warm yellow, drawn raised.
    EXPECT_TRUE(coloursNear(image.getPixelAt(300, 220), juce::Colour(0xffffda73), 40));
    // The processor's name is drawn in black.
    EXPECT_GT(countPixels(image, {13, 64, 200, 48}, juce::Colours::black, 60), 50);
}

// The swoosh of the mark stays in the right-hand corner, clear of the maker's name and the title.
TEST(AboutDialog, TheMarkLeavesTheTitleClear)
{
    AboutDialog about;
    about.getNameLabel().setText("Dynamic Filter", juce::dontSendNotification);
    const auto image = snapshot(about);
    // The mark is pale orange; the text is black to grey, the page white.
    const auto tinted = [&image](juce::Rectangle<int> area)
    {
        // Black, grey and white have no saturation, so only coloured pixels are counted.
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += image.getPixelAt(x, y).getSaturation() > 0.1f ? 1 : 0;
        return count;
    };
    // This area runs from x 13 to 279 and y 32 to 111, the rows of the maker's name and the title;
    // one tinted pixel fails the test.
    EXPECT_EQ(tinted({13, 32, 267, 80}), 0);
    EXPECT_GT(tinted({290, 20, 110, 100}), 200);
}
