/*
 * Pins down the look of the steel theme, partly by reading values from it and partly by drawing
 * into small images and inspecting the pixels. The drawing tests count pixels that meet a
 * condition or compare single pixels between two renderings, so they check where and how strongly
 * something is drawn without needing reference pictures. Each test that needs a theme object
 * builds its own, so no state passes between them.
 */
#include "gui/themes/SteelTheme.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::audio::CurveEditor;
using velmor::audio::EqualizerCurveEditor;
using velmor::ui::BaseTheme;
using velmor::ui::SteelTheme;

using namespace zelvane::test;

namespace
{
// The right and bottom edges are exclusive. Areas should stay inside the image: JUCE returns
// transparent black for pixels outside it, which a test for dark colours would count.
int countWhere(juce::Image const& image, juce::Rectangle<int> area, std::function<bool(juce::Colour)> test)
{
    auto count = 0;
    for (auto y = area.getY(); y < area.getBottom(); ++y)
        for (auto x = area.getX(); x < area.getRight(); ++x)
            if (test(image.getPixelAt(x, y)))
                ++count;
    return count;
}
} // namespace

TEST(SteelTheme, ColourTableEntries)
{
    SteelTheme steel;
    const std::pair<int, juce::uint32> cases[] = {
        {BaseTheme::controlColourId, 0xffc3c6cc},
        {BaseTheme::highlightColourId, 0xffeeac18},
        {BaseTheme::backgroundColourId, 0xffffffff},
        {BaseTheme::displayBackgroundColourId, 0xff16161c},
        {BaseTheme::levelOverColourId, 0xffcd5c5c},
        {BaseTheme::levelHighColourId, 0xffffde6f},
        {BaseTheme::levelNormalColourId, 0xff40d040},
        {juce::Slider::thumbColourId, 0xffd2691e},
        {juce::Slider::textBoxHighlightColourId, 0xffffab64},
        {juce::Slider::textBoxBackgroundColourId, 0x60ffffff},
        {juce::TextButton::buttonOnColourId, 0xffffda73},
        {juce::ComboBox::buttonColourId, 0xffffffff}, // set twice: the last one counts
        {juce::PopupMenu::highlightedBackgroundColourId, 0xffd2691e},
        {CurveEditor::gridColourId, 0x26000000},
        {EqualizerCurveEditor::sumCurveFillColourId, 0x00000000},
    };
    for (const auto& [id, argb] : cases)
        EXPECT_EQ(steel.findColour(id).getARGB(), argb) << std::hex << id;
    juce::Colour line, fill;
    // The line keeps the band's own colour, while the fill must come back fully transparent.
    steel.getActiveBandCurveColours(juce::Colour(0xff123456), line, fill);
    EXPECT_EQ(line.getARGB(), 0xff123456u);
    EXPECT_EQ(fill.getARGB(), 0u);
    EXPECT_EQ(steel.getShadowColour().getARGB(), 0u);
    EXPECT_EQ(steel.getDefaultCurveThickness(), 1.0f);
    EXPECT_EQ(steel.getFontScaling(), 1.0f);
    EXPECT_EQ(steel.getTitleWidth("Reverb"), juce::Font(24.0f, juce::Font::bold).getStringWidthFloat("Reverb"));
}

TEST(SteelTheme, AGlassRectNoTallerThanItsOutlineDrawsNothing)
{
    const auto image =
        render(20, 20,
               [](juce::Graphics& g) { SteelTheme::drawGlassRect(g, 2, 2, 10, 2, 1, juce::Colour(0xffd2691e), 2.0f); });
    EXPECT_EQ(countWhere(image, image.getBounds(), [](juce::Colour c) { return c.getAlpha() != 0; }), 0);
    // The counterpart to the empty case: with height 10 and a last argument of 0.3f, more than
    // half of the 100 pixels must be drawn, so the zero above can't come from a function that
    // draws nothing at all.
    const auto drawn = render(20, 20,
                              [](juce::Graphics& g)
                              { SteelTheme::drawGlassRect(g, 2, 2, 10, 10, 1, juce::Colour(0xffd2691e), 0.3f); });
    EXPECT_GT(countWhere(drawn, drawn.getBounds(), [](juce::Colour c) { return c.getAlpha() != 0; }), 50);
}

TEST(SteelTheme, PressedButtonsAreEngravedAndReleasedOnesRaised)
{
    SteelTheme steel;
    juce::TextButton button;
    // The button refers to the theme without owning it, so the theme is declared first to outlive
    // it, and the link is cleared at the end.
    button.setLookAndFeel(&steel);
    button.setSize(80, 24);
    const juce::Colour c(0xffd2691e);
    const auto draw = [&](bool down)
    { return render(80, 24, [&](juce::Graphics& g) { steel.drawButtonBackground(g, button, c, false, down); }); };
    // Engraved faces are strongest at the top, raised ones at the bottom.
    const auto engraved = draw(true), raised = draw(false);
    // Both images use the same colour and differ only in the down flag. Column 40 is the middle of
    // the button, and rows 3 and 20 lie near the top and bottom of its 24 rows.
    EXPECT_GT(engraved.getPixelAt(40, 3).getAlpha(), raised.getPixelAt(40, 3).getAlpha());
    EXPECT_LT(engraved.getPixelAt(40, 20).getAlpha(), raised.getPixelAt(40, 20).getAlpha());
    button.setLookAndFeel(nullptr);
}

TEST(SteelTheme, HeaderStripDrawsTheWaveAndTheTitleRightOfTheLogo)
{
    SteelTheme steel;
    const auto image = render(600, 40,
                              [&](juce::Graphics& g)
                              { steel.paintHeaderBackground(g, 600, 40, 300, "Reverb", "sub", juce::Colours::red); });
    const auto dark = [](juce::Colour c) { return c.getBrightness() < 0.3f; };
    // The margin of 8 over red keeps greys and nearly neutral pixels from counting as green.
    const auto green = [](juce::Colour c) { return c.getGreen() > c.getRed() + 8 && c.getGreen() > c.getBlue(); };
    // The leftmost 118 columns must stay pure white, so neither the title nor the wave may reach
    // into them.
    EXPECT_EQ(countWhere(image, {0, 0, 118, 40}, [](juce::Colour c) { return c.getARGB() != 0xffffffff; }), 0);
    EXPECT_GT(countWhere(image, {120, 4, 400, 30}, dark), 20);
    EXPECT_GT(countWhere(image, {300, 8, 300, 32}, green), 500);
    // Red is the colour passed in above, and this shows that the strip doesn't paint with it: a
    // pure red pixel has 255 against 0 and would count.
    EXPECT_EQ(countWhere(image, {0, 0, 600, 40}, [](juce::Colour c) { return c.getRed() > c.getGreen() + 40; }), 0);
}

TEST(SteelTheme, PageBackgroundTilesFromTheBottomRightCorner)
{
    SteelTheme steel;
    const auto& tile = steel.getBackgroundImage();
    // The arithmetic below relies on a tile of 350 by 350, so another size ends the test here.
    ASSERT_EQ(tile.getWidth(), 350);
    ASSERT_EQ(tile.getHeight(), 350);
    const auto image = render(500, 420, [&](juce::Graphics& g) { steel.paintBackground(g, 500, 420); });
    for (const auto& [x, y] : {std::pair<int, int>{499, 419}, {149, 69}, {0, 0}, {300, 10}})
    {
        // One tile has its origin at (150, 70), which puts its last pixel in the page's bottom
        // right corner. C++ keeps the sign of a remainder, hence the added 350 and the second
        // modulo: x = 149 gives -1 and then 349, the last column of the neighbouring tile, and x =
        // 0 gives -150 and then 200.
        const auto tx = ((x - (500 - 350)) % 350 + 350) % 350, ty = ((y - (420 - 350)) % 350 + 350) % 350;
        EXPECT_TRUE(coloursNear(image.getPixelAt(x, y), tile.getPixelAt(tx, ty), 1)) << x << "," << y;
    }
}
