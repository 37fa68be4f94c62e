/*
 * Checks how the dark theme draws menus, window buttons, group boxes, table headers, page and
 * header backgrounds, toolbars and title bars. Most tests call one drawing method through render,
 * so mouse and menu states can be passed as plain arguments; the group box and table header are
 * also drawn as real components through snapshot. Flat areas are compared with exact ARGB values,
 * gradients and blended colours with a tolerance. Text is found by counting pixels of its colour,
 * which avoids depending on glyph shapes.
 */
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::IconButton;

using namespace zelvane::test;

TEST(DarkThemePanels, PopupMenuAndMenuBar)
{
    const auto menu = render(50, 20, [](juce::Graphics& g) { theme().drawPopupMenuBackground(g, 50, 20); });
    EXPECT_EQ(argb(menu, 25, 10), 0xff31343cu);

    const auto font = theme().getPopupMenuFont();
    EXPECT_EQ(font.getTypefaceName(), "Lucida Grande");
    EXPECT_FLOAT_EQ(font.getHeight(), 15.0f);
    // The font keeps the name it was asked for, but the typeface that draws it is Roboto. Both are
    // checked because the theme swaps the typeface without changing the name.
    EXPECT_EQ(font.getTypefacePtr()->getName(), "Roboto");

    juce::MenuBarComponent bar;
    EXPECT_EQ(theme().getMenuBarFont(bar, 0, "File"), font);
    // The fixed true says that the mouse is over the bar as a whole. The item must stay clear
    // unless it is itself hovered or its menu is open.
    const auto item = [&](bool over, bool open)
    {
        return render(60, 24,
                      [&](juce::Graphics& g) { theme().drawMenuBarItem(g, 60, 24, 0, "File", over, open, true, bar); });
    };
    EXPECT_EQ(argb(item(true, false), 1, 1), 0xffeeac18u);
    EXPECT_EQ(argb(item(false, true), 1, 1), 0xffeeac18u);
    EXPECT_EQ(item(false, false).getPixelAt(1, 1).getAlpha(), 0);

    bar.setEnabled(false);
    // Disabled wins over hovered and open together: no highlight is painted, and the text drops to
    // half alpha, about 128.
    const auto disabled = item(true, true);
    EXPECT_EQ(disabled.getPixelAt(1, 1).getAlpha(), 0);
    auto alpha = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 60; ++x)
            alpha = std::max(alpha, int(disabled.getPixelAt(x, y).getAlpha()));
    EXPECT_NEAR(alpha, 128, 1);
}

TEST(DarkThemePanels, WindowButtons)
{
    struct Case
    {
        int type;
        const char* name;
        juce::CharPointer_UTF8 glyph;
    };
    const Case cases[] = {{juce::DocumentWindow::minimiseButton, "minimize", FontAwesomeIcons::MINUS},
                          {juce::DocumentWindow::maximiseButton, "maximize", FontAwesomeIcons::SQUARE_O},
                          {juce::DocumentWindow::closeButton, "close", FontAwesomeIcons::REMOVE}};
    for (const auto& c : cases)
    {
        // The factory returns a raw pointer that the caller owns, so it goes straight into a
        // unique_ptr. The cast result is asserted because the lines after it dereference it.
        std::unique_ptr<juce::Button> button(theme().createDocumentWindowButton(c.type));
        auto* icon = dynamic_cast<IconButton*>(button.get());
        ASSERT_NE(icon, nullptr) << c.name;
        EXPECT_EQ(icon->getName(), c.name);
        EXPECT_EQ(icon->getIconText(), juce::String(c.glyph));
        EXPECT_EQ(icon->getFlags(), IconButton::styleNoBackground);
        EXPECT_EQ(icon->findColour(juce::TextButton::textColourOffId).getARGB(), 0xffc3c6ccu);
        EXPECT_EQ(icon->findColour(juce::TextButton::textColourOnId).getARGB(), 0xffeeac18u);
        EXPECT_TRUE(icon->getTooltip().isEmpty());
    }
    // The JUCE button types are the single bits 1, 2 and 4. The value 3 combines two of them and
    // so matches no button.
    EXPECT_EQ(theme().createDocumentWindowButton(3), nullptr);
}

TEST(DarkThemePanels, GroupOutlineTabAndBody)
{
    juce::GroupComponent group({}, "Group");
    group.setSize(200, 100);
    const auto image = snapshot(group);
    // Title height 14 places the body sample at row 22 and makes the searched text area 26 rows
    // high. The body ends 6 above the bottom, so row 95 of 100 is already clear.
    const auto th = juce::Font(14.0f, juce::Font::bold).getHeight();
    EXPECT_TRUE(coloursNear(image.getPixelAt(100, 60), juce::Colour(0x10ffffff), 1));
    EXPECT_EQ(image.getPixelAt(190, 2).getAlpha(), 0);                             // right of the tab
    EXPECT_EQ(image.getPixelAt(100, static_cast<int>(100 - 6 + 1)).getAlpha(), 0); // below the body
    EXPECT_TRUE(coloursNear(image.getPixelAt(2, static_cast<int>(th + 8)), juce::Colour(0x10ffffff), 1));
    EXPECT_GT(countPixels(image, {0, 0, 100, static_cast<int>(th + 12)}, juce::Colours::white, 8), 5);
}

TEST(DarkThemePanels, TableHeader)
{
    juce::TableHeaderComponent header;
    header.addColumn("One", 1, 100);
    header.addColumn("Two", 2, 100);
    header.setSize(300, 24);
    const auto image = snapshot(header);
    EXPECT_EQ(argb(image, 95, 3), 0xff454954u);
    // The columns cover x = 0 to 99 and 100 to 199, and the last pixel of each is the divider. The
    // sample at 95 is plain background beside it.
    EXPECT_EQ(argb(image, 99, 3), 0xff393c46u);
    EXPECT_EQ(argb(image, 199, 20), 0xff393c46u);
    EXPECT_GT(countPixels(image, {0, 0, 100, 23}, juce::Colours::white, 8), 3);

    // Draws a single column with hover and press both set, which gives the highlight face. The
    // text has to switch from white to black, hence the check that no white is left.
    const auto pressed =
        render(100, 24,
               [&](juce::Graphics& g) { theme().drawTableHeaderColumn(g, header, "One", 1, 100, 24, true, true, 0); });
    EXPECT_EQ(argb(pressed, 95, 3), 0xffeeac18u);
    EXPECT_GT(countPixels(pressed, {0, 0, 100, 24}, juce::Colours::black, 80), 3);
    EXPECT_EQ(countPixels(pressed, {0, 0, 100, 24}, juce::Colours::white, 8), 0);
}

TEST(DarkThemePanels, PageBackground)
{
    const auto image = render(100, 100, [](juce::Graphics& g) { theme().paintBackground(g, 100, 100); });
    EXPECT_EQ(argb(image, 5, 10), 0xff34373fu);
    EXPECT_TRUE(coloursNear(image.getPixelAt(5, 99), juce::Colour(0xff22242a), 2));
}

TEST(DarkThemePanels, HeaderStrip)
{
    const auto plain =
        render(400, 40,
               [](juce::Graphics& g) { theme().paintHeaderBackground(g, 400, 40, 300, "Title", {}, juce::Colour()); });
    EXPECT_TRUE(coloursNear(plain.getPixelAt(5, 1), juce::Colours::white, 4));
    EXPECT_TRUE(coloursNear(plain.getPixelAt(5, 38), juce::Colour(0xffcccccc), 4));
    EXPECT_TRUE(coloursNear(plain.getPixelAt(380, 0), juce::Colour(0xff454954), 2));
    // Samples at x = 5 lie in the light tag, those at x = 380 to the right of the 300 passed in.
    // The last row has one colour on both sides, so the bottom line spans the strip.
    EXPECT_EQ(argb(plain, 380, 39), 0xff3e424cu);
    EXPECT_EQ(argb(plain, 5, 39), 0xff3e424cu);
    EXPECT_GT(countPixels(plain, {120, 0, 100, 39}, juce::Colours::white, 8), 10);

    // A default juce::Colour is fully transparent and selects the fixed marker colour. The opaque
    // red passed further down replaces it.
    const auto withSubtitle = render(
        400, 40,
        [](juce::Graphics& g) { theme().paintHeaderBackground(g, 400, 40, 300, "Title", "Subtitle", juce::Colour()); });
    EXPECT_EQ(argb(withSubtitle, 126, 28), 0xffffde6fu); // marker in the fixed colour
    EXPECT_GT(countPixels(withSubtitle, {136, 20, 150, 20}, juce::Colour(0xffffde6f), 8), 10);

    const auto marked =
        render(400, 40,
               [](juce::Graphics& g)
               { theme().paintHeaderBackground(g, 400, 40, 300, "Title", "Subtitle", juce::Colours::red); });
    EXPECT_EQ(argb(marked, 126, 28), 0xffff0000u);
}

// The strip reaches the last row at a height of 40, but at 60 row 50 stays transparent. A taller
// caller cannot count on the header to cover its background there.
TEST(DarkThemePanels, TallHeaderLeavesBelowTheTagUnpainted)
{
    const auto image =
        render(400, 60,
               [](juce::Graphics& g) { theme().paintHeaderBackground(g, 400, 60, 300, "Title", {}, juce::Colour()); });
    EXPECT_EQ(image.getPixelAt(5, 50).getAlpha(), 0);
}

TEST(DarkThemePanels, ToolbarGradient)
{
    juce::Toolbar toolbar;
    toolbar.setSize(200, 30);
    const auto image = render(200, 30, [&](juce::Graphics& g) { theme().paintToolbarBackground(g, 200, 30, toolbar); });
    const auto control = juce::Colour(0xffc3c6cc);
    // The brightest channel is 204, and 204 x 1.1 is about 224, so the lighter end is not clipped
    // at 255.
    EXPECT_TRUE(coloursNear(image.getPixelAt(100, 0), control.withMultipliedBrightness(1.1f), 3));
    EXPECT_TRUE(coloursNear(image.getPixelAt(100, 29), control.withMultipliedBrightness(0.9f), 3));
}

TEST(DarkThemePanels, DocumentWindowTitleBar)
{
    juce::DocumentWindow window("Short", juce::Colours::black, 0);
    const auto draw = [&](int titleSpaceX, int titleSpaceW, bool left)
    {
        return render(
            400, 30,
            [&](juce::Graphics& g)
            { theme().drawDocumentWindowTitleBar(window, g, 400, 30, titleSpaceX, titleSpaceW, nullptr, left); });
    };
    // Text columns: the first and last x where the name left a mark.
    const auto textSpan = [](juce::Image const& image)
    {
        // Scanning column by column makes first and last the outermost marked columns; both stay
        // -1 if nothing is drawn. The background needs red 0, and then the brightest red can be
        // read as the alpha of white text.
        int first = -1, last = -1, brightest = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (const auto red = image.getPixelAt(x, y).getRed(); red > 0)
                {
                    first = first < 0 ? x : first;
                    last = x;
                    brightest = std::max(brightest, int(red));
                }
        return std::make_tuple(first, last, brightest);
    };

    // Not on screen, so not active: the name is drawn at alpha 0x99.
    const auto [first, last, brightest] = textSpan(draw(10, 380, false));
    EXPECT_NEAR(brightest, 0x99, 2);
    const auto textW = static_cast<int>(std::ceil(juce::Font(18.0f).getStringWidthFloat("Short")));
    EXPECT_NEAR(first, (400 - textW) / 2, 2);                     // centred on the whole bar
    // Centred on 400, a name starts left of x = 200. A title space that begins at 250 therefore
    // has to push it right.
    EXPECT_GE(std::get<0>(textSpan(draw(250, 140, false))), 250); // never left of the title space

    window.setName("A window title far wider than the space left for it in the bar");
    // The space runs from x = 50 to 149. The long name has to be shortened or squeezed, as a mark
    // at 150 or beyond would run into whatever follows it.
    const auto [lFirst, lLast, lBrightest] = textSpan(draw(50, 100, true));
    EXPECT_GE(lFirst, 50);
    EXPECT_LT(lLast, 150);
}
