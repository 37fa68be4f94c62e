/*
 * Checks how the dark theme draws buttons, toggles, progress bars, combo boxes and labels by
 * rendering them to images and reading pixels. snapshot draws a component in its present state,
 * while render runs one drawing method of the theme with chosen arguments. Expected colours are
 * derived from control and highlight, and shaded faces go through BaseTheme::shadeGradient, which
 * has a test of its own at the start. Sample coordinates follow from the component sizes, so a
 * changed size needs new coordinates. The focus tests also need the component on screen.
 */
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::BaseTheme;

namespace darkThemeButtonsTest
{
using namespace zelvane::test;

namespace
{
const juce::Colour control(0xffc3c6cc);
const juce::Colour highlight(0xffeeac18);

// The face colour at row y of a button of height h drawn with the given state colour.
juce::Colour faceAt(juce::Colour stateColour, int h, int y)
{
    // The gradient ends at a whole pixel: h = 30 gives 29.3, cut to 29. Rows are sampled at their
    // centre, so y = 15 lies at 15.5 / 29, about 0.53 of the way down.
    const auto y2 = static_cast<float>(static_cast<int>(static_cast<float>(h) - 0.7f));
    return BaseTheme::shadeGradient(stateColour, 0.0f, y2).getColourAtPosition((static_cast<float>(y) + 0.5f) / y2);
}
} // namespace

TEST(DarkThemeButtons, ShadeGradientFollowsTheEndPoint)
{
    // The same grey over two lengths: 160 brightens the start by 1.2 and 16 by just 1.1, so the
    // strength depends on the length. A mid grey leaves room for brightening, as 0.5 x 1.2 stays
    // below 1.
    const auto c = juce::Colour(0xff808080);
    const auto tall = BaseTheme::shadeGradient(c, 0.0f, 160.0f);
    EXPECT_EQ(tall.getColourAtPosition(0.0), c.withMultipliedBrightness(1.2f));
    EXPECT_EQ(tall.getColourAtPosition(1.0), c.withMultipliedBrightness(1.0f / 1.2f));
    const auto low = BaseTheme::shadeGradient(c, 0.0f, 16.0f);
    EXPECT_EQ(low.getColourAtPosition(0.0), c.withMultipliedBrightness(1.1f));
}

TEST(DarkThemeButtons, TextButtonFaceShowsTheStateColour)
{
    // The hover and pressed colours are contrasted from this already desaturated face, so the
    // order of the two steps matters. The on state starts from the highlight instead.
    const auto face = control.withMultipliedSaturation(0.9f);
    const std::pair<WidgetState, juce::Colour> cases[] = {
        {WidgetState::normal, face},
        {WidgetState::over, face.contrasting(0.15f)},
        {WidgetState::down, face.contrasting(0.2f)},
        {WidgetState::on, highlight.withMultipliedSaturation(0.9f)},
        {WidgetState::disabled, face},
    };
    for (const auto& [state, expected] : cases)
    {
        SCOPED_TRACE(stateName(state));
        // The empty text keeps glyphs off the sampled pixels. Reading a middle row and one near
        // the top tests the shading as well as the base colour.
        juce::TextButton button("");
        button.setSize(80, 30);
        applyState(button, state);
        const auto image = snapshot(button);
        EXPECT_TRUE(coloursNear(image.getPixelAt(40, 15), faceAt(expected, 30, 15), 2));
        EXPECT_TRUE(coloursNear(image.getPixelAt(40, 3), faceAt(expected, 30, 3), 2));
        EXPECT_EQ(image.getPixelAt(40, 15).getAlpha(), 255); // disabled keeps full alpha
    }
}

TEST(DarkThemeButtons, ConnectedEdgesAreSquare)
{
    juce::TextButton button("");
    button.setSize(80, 30);
    const auto rounded = snapshot(button);
    button.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight |
                             juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    const auto square = snapshot(button);
    EXPECT_LT(rounded.getPixelAt(0, 0).getAlpha(), 0x40);
    // Connected edges are indented by 0.1 only, so the corner pixel is 0.9 x 0.9 covered.
    EXPECT_GT(square.getPixelAt(0, 0).getAlpha(), 0xc0);
    // 0.81 of 255 is about 206, which clears the limit of 0xc0 (192). Pixel (79, 29) is the
    // opposite corner of the 80 x 30 button.
    EXPECT_GT(square.getPixelAt(79, 29).getAlpha(), 0xc0);
}

TEST(DarkThemeButtons, TextButtonFont)
{
    juce::TextButton button("");
    // Both values fit 0.6 x height with a ceiling of 15: 20 gives 12, while 40 would give 24 and
    // is held at 15.
    EXPECT_FLOAT_EQ(theme().getTextButtonFont(button, 20).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(theme().getTextButtonFont(button, 40).getHeight(), 15.0f);
}

TEST(DarkThemeButtons, TickBoxShowsTheTickColour)
{
    const auto tick = highlight.withMultipliedSaturation(0.9f);
    juce::ToggleButton toggle("Tick");
    toggle.setSize(120, 24);
    // Height 24: font 14, tick box 16.8 at x = 4; inner mark of side 9.07 around (11.5, 12).
    EXPECT_TRUE(coloursNear(snapshot(toggle).getPixelAt(11, 12), juce::Colour(0x33000000), 2));
    toggle.setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(coloursNear(snapshot(toggle).getPixelAt(11, 12), tick, 2));
    toggle.setEnabled(false);
    // The half-transparent tick is expected over the dark mark, so the dark fill has to be drawn
    // beneath a set tick as well.
    EXPECT_TRUE(coloursNear(snapshot(toggle).getPixelAt(11, 12),
                            juce::Colour(0x33000000).overlaidWith(tick.withMultipliedAlpha(0.5f)), 3));
    // The text is drawn to the right of the box, in white.
    toggle.setEnabled(true);
    // The box ends near x = 19.5, so an area starting at 24 holds text and no part of the box.
    EXPECT_GT(countPixels(snapshot(toggle), {24, 0, 96, 24}, juce::Colours::white, 8), 5);
}

TEST(DarkThemeButtons, RadioTickBoxIsRound)
{
    juce::ToggleButton toggle("Radio");
    toggle.setSize(120, 24);
    // The square box starts at x = 4 and y = 4.44, so (5, 5) is inside its corner. A circle of
    // radius 7.56 around (11.56, 12) misses that pixel, whose centre is about 8.9 away.
    EXPECT_GT(snapshot(toggle).getPixelAt(5, 5).getAlpha(), 0);
    toggle.setRadioGroupId(1);
    EXPECT_EQ(snapshot(toggle).getPixelAt(5, 5).getAlpha(), 0);
}

TEST(DarkThemeButtons, ToggleWithoutTextIsAPowerIcon)
{
    juce::ToggleButton toggle;
    toggle.setSize(40, 24);
    const auto on = highlight.withMultipliedSaturation(0.9f);
    const auto off = juce::Colour(0xff626366).withMultipliedSaturation(0.9f);
    // Ties the literal used for off to the control colour: c3, c6 and cc are 195, 198 and 204, and
    // their halves round to 62, 63 and 66 in hex.
    EXPECT_EQ(control.withMultipliedBrightness(0.5f).getARGB(), 0xff626366u);

    const auto offImage = snapshot(toggle);
    EXPECT_GT(countPixels(offImage, {0, 0, 40, 24}, off, 2), 5);
    EXPECT_EQ(countPixels(offImage, {0, 0, 40, 24}, on, 20), 0);

    toggle.setToggleState(true, juce::dontSendNotification);
    const auto onImage = snapshot(toggle);
    EXPECT_GT(countPixels(onImage, {0, 0, 40, 24}, on, 2), 5);
    EXPECT_EQ(countPixels(onImage, {0, 0, 40, 24}, off, 20), 0);
}

TEST(DarkThemeButtons, ToggleFontAndTickSizes)
{
    // Height 10: font 7.5, tick 9; height 40: font 14, tick 16.8. The tick box side is 0.9 x tick.
    struct Case
    {
        int height;
        float tick;
    };
    for (const auto c : {Case{10, 9.0f}, Case{40, 16.8f}})
    {
        juce::ToggleButton toggle("x");
        toggle.setSize(200, c.height);
        toggle.setToggleState(true, juce::dontSendNotification);
        const auto image = snapshot(toggle);
        // The mark (side 0.54 x tick) starts at x = 4 + 0.18 x tick; the box (side 0.9 x tick, outline
        // 0.7) ends at 4 + 0.9 x tick + 0.35, and the text starts further right.
        const auto markLeft = 4.0f + 0.18f * c.tick;
        const auto boxRight = 4.0f + 0.9f * c.tick + 0.35f;
        // For tick 9 the mark starts at 5.62 and the box ends at 12.45, so the samples are x = 6,
        // 12 and 14. For tick 16.8 the edges are 7.02 and 19.47, giving 8, 19 and 21.
        EXPECT_GT(image.getPixelAt(static_cast<int>(markLeft) + 1, c.height / 2).getAlpha(), 0xf0);
        EXPECT_GT(image.getPixelAt(static_cast<int>(boxRight), c.height / 2).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(static_cast<int>(std::ceil(boxRight)) + 1, c.height / 2).getAlpha(), 0);
    }
}

TEST(DarkThemeButtons, ProgressBarFillsFromTheLeft)
{
    double progress = 0.5;
    // The bar keeps a reference to progress, so the variable is declared first and has to outlive
    // the bar.
    juce::ProgressBar bar(progress);
    bar.setSize(102, 20);
    const auto draw = [&](double value)
    { return render(102, 20, [&](juce::Graphics& g) { theme().drawProgressBar(g, bar, 102, 20, value, {}); }); };
    const auto half = draw(0.5);
    // A border of 1 pixel leaves 100 of the 102 columns for the fill. Half of that is 50, so
    // columns 1 to 50 are amber and 51 is the first empty one.
    EXPECT_EQ(argb(half, 0, 10), 0xff454954u);
    EXPECT_EQ(argb(half, 1, 10), 0xffeeac18u);
    EXPECT_EQ(argb(half, 50, 10), 0xffeeac18u);
    EXPECT_EQ(argb(half, 51, 10), 0xff454954u);
    EXPECT_EQ(argb(half, 50, 0), 0xff454954u);

    // Below 0 or at 1: the busy stripes.
    for (const auto busy : {-1.0, 1.0})
        EXPECT_GT(countPixels(draw(busy), {0, 0, 102, 20}, juce::Colour(0xffeeac18), 0), 200);
}

TEST(DarkThemeButtons, ProgressOfAnEmptyTotalShowsNoProgress)
{
    double progress = 0.0;
    juce::ProgressBar bar(progress);
    // NaN is what 0 / 0 yields when a total is empty. It compares false with both limits, so
    // neither the stripes nor a partial fill may appear: the whole 2040 pixels keep the track
    // colour.
    const auto image =
        render(102, 20,
               [&](juce::Graphics& g)
               { theme().drawProgressBar(g, bar, 102, 20, std::numeric_limits<double>::quiet_NaN(), {}); });
    EXPECT_EQ(countPixels(image, {0, 0, 102, 20}, juce::Colour(0xff454954), 0), 102 * 20);
}

TEST(DarkThemeButtons, ProgressBarComponentShowsItsValue)
{
    double progress = 0.25;
    juce::ProgressBar bar(progress);
    bar.setPercentageDisplay(false);
    bar.setSize(102, 20);
    const auto image = snapshot(bar);
    // A quarter of 100 columns fills 1 to 25, so x = 20 is filled and x = 80 is not. The
    // percentage text is off because it could cover the samples.
    EXPECT_EQ(argb(image, 20, 10), 0xffeeac18u);
    EXPECT_EQ(argb(image, 80, 10), 0xff454954u);
}

TEST(DarkThemeButtons, ComboBoxFaceAndOutline)
{
    juce::ComboBox box;
    box.setSize(120, 24);
    const auto image = snapshot(box);
    const auto face = BaseTheme::shadeGradient(control, 0.0f, 24.0f).getColourAtPosition(12.5 / 24.0);
    EXPECT_TRUE(coloursNear(image.getPixelAt(10, 12), face, 2));
    // The outline colour is read from the framework because the theme leaves that id unset. It is
    // laid over the shaded face, here at the centre of row 0.
    const auto outline = juce::LookAndFeel_V3().findColour(juce::ComboBox::outlineColourId);
    EXPECT_TRUE(coloursNear(
        image.getPixelAt(10, 0),
        BaseTheme::shadeGradient(control, 0.0f, 24.0f).getColourAtPosition(0.5 / 24).overlaidWith(outline), 3));
}

TEST(DarkThemeButtons, LabelTextDimsWhenDisabled)
{
    juce::Label label({}, "Hello");
    label.setSize(100, 24);
    // Finds the strongest alpha in the label. At least one pixel has to be fully covered by a
    // glyph for this to equal the text's own alpha: 255 when enabled, about half when disabled.
    const auto maxAlpha = [&]
    {
        const auto image = snapshot(label);
        auto alpha = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 100; ++x)
                alpha = std::max(alpha, int(image.getPixelAt(x, y).getAlpha()));
        return alpha;
    };
    EXPECT_EQ(maxAlpha(), 255);
    EXPECT_GT(countPixels(snapshot(label), {0, 0, 100, 24}, juce::Colours::white, 0), 5);
    label.setEnabled(false);
    EXPECT_NEAR(maxAlpha(), 128, 1);
}

TEST(DarkThemeButtons, FocusedButtonShowsItsRing)
{
    juce::TextButton button("");
    button.setSize(80, 30);
    button.setWantsKeyboardFocus(true);
    const auto unfocused = snapshot(button);
    // JUCE gives keyboard focus just to a component that is showing, so the button goes on screen
    // before the grab. The unfocused picture has to be taken earlier.
    const OnScreen shown(button);
    button.grabKeyboardFocus();
    ASSERT_TRUE(button.hasKeyboardFocus(false));
    const auto focused = snapshot(button);
    // The ring (a0eeac18, 3 wide) lies 1 pixel inside the edge and turns the face amber there.
    const auto ringPixel = focused.getPixelAt(40, 2);
    EXPECT_GT(ringPixel.getRed(), ringPixel.getBlue() + 60);
    const auto plainPixel = unfocused.getPixelAt(40, 2);
    // The plain face is nearly grey, with red 195 and blue 204 before shading, so a small
    // difference shows that the amber seen above comes from the ring.
    EXPECT_LT(std::abs(int(plainPixel.getRed()) - int(plainPixel.getBlue())), 20);
}

TEST(DarkThemeButtons, FocusedComboBoxOutline)
{
    juce::ComboBox box;
    box.setSize(120, 24);
    const OnScreen shown(box);
    box.grabKeyboardFocus();
    ASSERT_TRUE(box.hasKeyboardFocus(false));
    // Enabled: a 2 pixel outline in the button colour.
    EXPECT_EQ(argb(snapshot(box), 60, 1), 0xffeeac18u);
    EXPECT_EQ(argb(snapshot(box), 60, 0), 0xffeeac18u);
}
} // namespace darkThemeButtonsTest
