/*
 * Checks an icon button in three ways: the rectangles from computeLayout(), the listener calls
 * after simulated clicks, and the pixels of a rendered snapshot. Most tests start from
 * makeButton(), which builds a button with a font glyph, style flags and a size. Expected glyph
 * positions are computed from the same font through glyphWidth(), so they hold whatever the
 * glyph's real width is. Click tests put the button on screen first and count plain clicks and
 * drop-down clicks apart in a Recorder.
 */
#include "gui/widgets/IconButton.h"

#include "gui/themes/FontAwesome.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::FontAwesome_ptr;
using velmor::ui::IconButton;

namespace iconButtonTest
{
using namespace zelvane::test;

namespace
{
const juce::String power(FontAwesomeIcons::POWER_OFF);

// Rounded up to whole pixels, because the layout's icon box is an integer rectangle and the tests
// compare it exactly.
int glyphWidth(juce::String const& glyph, float height)
{
    return static_cast<int>(std::ceil(juce::Font(FontAwesome_ptr).withHeight(height).getStringWidthFloat(glyph)));
}

// Serves as both kinds of listener at once, so a press that reached both, or the wrong one, shows
// up in the counts.
struct Recorder : juce::Button::Listener, IconButton::DropDownListener
{
    int clicks = 0;
    int dropDowns = 0;
    void buttonClicked(juce::Button*) override { ++clicks; }
    void dropDownButtonClicked(juce::Button*) override { ++dropDowns; }
};

std::unique_ptr<IconButton> makeButton(int w, int h, int flags, juce::String const& glyph = power)
{
    auto button = std::make_unique<IconButton>("button", juce::String());
    button->setIconText(glyph);
    button->setFlags(flags);
    button->setSize(w, h);
    return button;
}
} // namespace

TEST(IconButton, GlyphLayout)
{
    auto button = makeButton(60, 24, IconButton::styleIcon);
    const auto layout = button->computeLayout();
    const auto iw = glyphWidth(power, 12.0f);
    // The glyph is half the button's height: 24 gives 12, which leaves (24 - 12) / 2 = 6 above it.
    // Horizontally the box is centred on its own width.
    EXPECT_EQ(layout.icon, juce::Rectangle<int>((60 - iw) / 2, 6, iw, 12));
    EXPECT_TRUE(layout.dropDown.isEmpty());
    EXPECT_FALSE(layout.showsText);
}

TEST(IconButton, TextBesideTheIconWhenItFits)
{
    auto button = makeButton(200, 24, IconButton::styleIcon | IconButton::styleText);
    button->setButtonText("Record");
    const auto tw = static_cast<int>(std::ceil(juce::Font(15.0f).getStringWidthFloat("Record")));
    const auto iw = glyphWidth(power, 12.0f);
    auto layout = button->computeLayout();
    EXPECT_TRUE(layout.showsText);
    // Icon, a gap of 6 and text are centred as one group, so the icon starts at half of the width
    // that remains.
    EXPECT_EQ(layout.icon.getX(), (200 - tw - iw - 6) / 2);

    // Too wide a text: only the icon, centred.
    button->setButtonText("A text far too wide for this little button");
    button->setSize(80, 24);
    layout = button->computeLayout();
    EXPECT_FALSE(layout.showsText);
    // Once the text is dropped, neither its width nor the gap counts any more and the icon is
    // centred alone.
    EXPECT_EQ(layout.icon.getX(), (80 - iw) / 2);
}

TEST(IconButton, WithoutIconOnlyTheBackground)
{
    auto button =
        makeButton(120, 24, IconButton::styleIcon | IconButton::styleText | IconButton::styleNoBackground, {});
    button->setButtonText("Text");
    EXPECT_TRUE(button->computeLayout().icon.isEmpty());
    const auto image = snapshot(*button);
    // Without a glyph the text is left out too, even though styleText is set. With the background
    // off as well, all 120 * 24 pixels stay fully transparent.
    EXPECT_EQ(countPixels(image, {0, 0, 120, 24}, juce::Colour(0x00000000), 0), 120 * 24);
}

TEST(IconButton, DropDownZoneAndClicks)
{
    struct Case
    {
        const char* name;
        bool listener;
        float downX, upX;
        int clicks, dropDowns;
    };
    // W = 60, H = 24: the zone starts right of x = 48.
    const Case cases[] = {
        {"press in the zone", true, 49.0f, 49.0f, 0, 1},
        {"press left of the zone", true, 48.0f, 48.0f, 1, 0},
        {"press in the zone released outside it", true, 50.0f, 10.0f, 0, 1},
        {"no listener: a press in the zone never clicks", false, 50.0f, 50.0f, 0, 0},
        {"no listener: a press outside the zone clicks", false, 20.0f, 20.0f, 1, 0},
    };
    // The press decides, not the release: down at 50 and up at 10 still counts as a drop-down
    // click. The zone is half the button's height wide, 60 - 12 = 48, and a press at exactly 48 is
    // still an ordinary click. Without a drop-down listener, a press in the zone is swallowed and
    // does not turn into a click.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto button = makeButton(60, 24, IconButton::styleIcon | IconButton::styleDropDown);
        Recorder recorder;
        button->addListener(&recorder);
        if (c.listener)
            button->setDropDownListener(&recorder);
        const OnScreen shown(*button);
        click(*button, {c.downX, 12.0f}, {c.upX, 12.0f});
        EXPECT_EQ(recorder.clicks, c.clicks);
        EXPECT_EQ(recorder.dropDowns, c.dropDowns);
        EXPECT_EQ(button->computeLayout().dropDown, juce::Rectangle<int>(48, 0, 12, 24));
        // The recorder is declared after the button and so is destroyed first; it has to be taken
        // off the button before that.
        button->removeListener(&recorder);
    }
}

TEST(IconButton, DisabledButtonTellsNobody)
{
    auto button = makeButton(60, 24, IconButton::styleIcon | IconButton::styleDropDown);
    Recorder recorder;
    button->addListener(&recorder);
    button->setDropDownListener(&recorder);
    button->setEnabled(false);
    const OnScreen shown(*button);
    // One press inside the zone and one outside it, so both ways of notifying are covered.
    click(*button, {55.0f, 12.0f}, {55.0f, 12.0f});
    click(*button, {10.0f, 12.0f}, {10.0f, 12.0f});
    EXPECT_EQ(recorder.dropDowns, 0);
    EXPECT_EQ(recorder.clicks, 0);
    button->removeListener(&recorder);
}

TEST(IconButton, IconColourShowsTheStateWithoutBackground)
{
    const auto off = juce::Colour(0xffc3c6cc);
    const auto onColour = juce::Colour(0xffeeac18);
    // Over and down are derived from the off colour, and disabled is the off colour at half alpha.
    // Only the on state uses the second colour.
    const std::pair<WidgetState, juce::Colour> cases[] = {
        {WidgetState::normal, off},
        {WidgetState::over, off.brighter(0.4f)},
        {WidgetState::down, off.darker(0.4f)},
        {WidgetState::on, onColour},
        {WidgetState::disabled, off.withMultipliedAlpha(0.5f)},
    };
    for (const auto& [state, expected] : cases)
    {
        SCOPED_TRACE(stateName(state));
        auto button = makeButton(40, 40, IconButton::styleNoBackground);
        button->setColour(juce::TextButton::textColourOffId, off);
        button->setColour(juce::TextButton::textColourOnId, onColour);
        applyState(*button, state);
        const auto image = snapshot(*button);
        // The glyph's smoothed edges blend into the transparent ground and do not match, so the
        // check asks for more than 20 matching pixels and not for an exact count.
        EXPECT_GT(countPixels(image, {0, 0, 40, 40}, expected, 3), 20);
    }
}

TEST(IconButton, CaretIsDarkRedUnlessDisabled)
{
    auto button = makeButton(60, 24, IconButton::styleNoBackground | IconButton::styleDropDown);
    button->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    const juce::Rectangle<int> zone(48, 0, 12, 24);
    EXPECT_GT(countPixels(snapshot(*button), zone, juce::Colour(0xff8b0000), 1), 5);
    button->setEnabled(false);
    const auto disabled = snapshot(*button);
    // The wide tolerance of 40 also rules out a faded or blended dark red. The disabled caret
    // takes the off text colour, white here, at half alpha, which the next check looks for.
    EXPECT_EQ(countPixels(disabled, zone, juce::Colour(0xff8b0000), 40), 0);
    EXPECT_GT(countPixels(disabled, zone, juce::Colour(0x80ffffff), 3), 5);
}

TEST(IconButton, BackgroundFromTheTheme)
{
    auto button = makeButton(60, 30, IconButton::styleIcon);
    const auto image = snapshot(*button);
    // The face is the theme's button colour; the corner stays rounded.
    EXPECT_GT(image.getPixelAt(2, 15).getAlpha(), 0xf0);
    // With rounding, the outermost corner pixel is mostly outside the face, so its alpha stays low
    // while the left edge at mid-height is nearly opaque.
    EXPECT_LT(image.getPixelAt(0, 0).getAlpha(), 0x40);
}

TEST(IconButton, DrawableIsRecolouredUnlessBlack)
{
    const auto draw = [](juce::Colour colour)
    {
        auto shape = std::make_unique<juce::DrawablePath>();
        juce::Path square;
        square.addRectangle(0.0f, 0.0f, 10.0f, 10.0f);
        shape->setPath(square);
        // The shape itself is black, so a red pixel in the result can only come from recolouring
        // with the text colour.
        shape->setFill(juce::Colours::black);
        auto button = std::make_unique<IconButton>("drawable", juce::String());
        button->setIconDrawable(std::move(shape));
        button->setFlags(IconButton::styleNoBackground);
        button->setColour(juce::TextButton::textColourOffId, colour);
        button->setSize(40, 40);
        return snapshot(*button);
    };
    EXPECT_EQ(argb(draw(juce::Colours::red), 20, 20), 0xffff0000u);
    EXPECT_EQ(argb(draw(juce::Colours::black), 20, 20), 0xff000000u);
}

TEST(IconButton, ImageIconFillsTheIconBox)
{
    juce::Image picture(juce::Image::ARGB, 4, 2, true);
    picture.clear(picture.getBounds(), juce::Colours::green);
    auto button = std::make_unique<IconButton>("image", juce::String());
    button->setIconImage(picture);
    button->setFlags(IconButton::styleNoBackground);
    button->setSize(100, 40);
    const auto layout = button->computeLayout();
    // The box is half the button's height, 20 of 40, and keeps the picture's 4 : 2 proportions,
    // which makes it 40 wide. Centring gives x = (100 - 40) / 2 = 30 and y = 10.
    EXPECT_EQ(layout.icon, juce::Rectangle<int>(30, 10, 40, 20));
    EXPECT_EQ(argb(snapshot(*button), 50, 20), 0xff008000u);
}
} // namespace iconButtonTest
