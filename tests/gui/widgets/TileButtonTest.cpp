/*
 * Checks a tile button by its pixels: the caption band, the pressed and disabled looks, and the
 * picture behind them. Each state is set on the button and then rendered again.
 */
#include "gui/widgets/TileButton.h"

#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::TileButton;

using namespace zelvane::test;

TEST(TileButton, CaptionBandPressedAndDisabled)
{
    TileButton tile("tile", {});
    tile.setButtonText("Import audio files");
    tile.setSize(200, 200);
    const auto normal = snapshot(tile);
    // The band covers the bottom 36 rows in black at alpha 0xcc. Disabling the tile halves that to
    // 0x66, as checked at the end.
    EXPECT_TRUE(coloursNear(normal.getPixelAt(2, 198), juce::Colour(0xcc000000), 1));
    EXPECT_EQ(normal.getPixelAt(100, 100).getAlpha(), 0);
    EXPECT_GT(countPixels(normal, {0, 164, 200, 36}, juce::Colours::white, 8), 10);

    tile.setState(juce::Button::buttonDown);
    const auto pressed = snapshot(tile);
    EXPECT_LT(pressed.getPixelAt(100, 199).getAlpha(), 0xb0);                          // shrunk by 1 % about the centre
    EXPECT_TRUE(coloursNear(pressed.getPixelAt(100, 1), juce::Colour(0x80ffffff), 3)); // highlighted outline

    tile.setState(juce::Button::buttonNormal);
    tile.setEnabled(false);
    EXPECT_TRUE(coloursNear(snapshot(tile).getPixelAt(2, 198), juce::Colour(0x66000000), 2));
}

TEST(TileButton, PictureFillsTheTile)
{
    TileButton tile("tile", {});
    tile.m_image = juce::Image(juce::Image::RGB, 10, 10, true);
    tile.m_image.clear(tile.m_image.getBounds(), juce::Colours::blue);
    tile.setSize(120, 90);
    // Drawn at its own size, the 10 x 10 picture would not reach this point from the centre or the
    // corner, so blue here shows that it was enlarged.
    EXPECT_EQ(argb(snapshot(tile), 60, 20), 0xff0000ffu);
}
