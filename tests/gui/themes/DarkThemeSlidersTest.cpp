/*
 * Checks how the dark theme draws linear and rotary sliders and scroll bars. makeSlider builds a
 * slider without a text box, so its whole area is drawing space, and the tests read pixels from a
 * snapshot. Sample points are taken from getPositionOfValue where possible, so they follow the
 * thumb. Two tests cover NaN, which an empty range produces, and expect the same picture as at the
 * minimum end. Where an exact state is needed, such as a NaN position or a hovered scroll bar, the
 * drawing method is called directly.
 */
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::BaseTheme;

namespace darkThemeSlidersTest
{
using namespace zelvane::test;

namespace
{
const juce::Colour control(0xffc3c6cc);
const juce::Colour highlight(0xffeeac18);

std::unique_ptr<juce::Slider> makeSlider(juce::Slider::SliderStyle style, int w, int h, double min, double max,
                                         double value)
{
    auto slider = std::make_unique<juce::Slider>(style, juce::Slider::NoTextBox);
    slider->setSize(w, h);
    // The range is set before the value because a slider clamps its value to the range it has at
    // that moment. Equal limits are allowed here and give the empty range used below.
    slider->setRange(min, max);
    slider->setValue(value, juce::dontSendNotification);
    return slider;
}

juce::Colour knobAt(int y, int height)
{
    // The shading spans the height of the slider, not that of the knob. The row centre is sampled:
    // y = 10 of 20 lies at 10.5 / 20 = 0.525.
    return BaseTheme::shadeGradient(control.withMultipliedSaturation(0.9f), 0.0f, static_cast<float>(height))
        .getColourAtPosition((y + 0.5) / height);
}
} // namespace

TEST(DarkThemeSliders, ThumbRadius)
{
    struct Case
    {
        int w, h, radius;
    };
    // The values fit half the shorter side, at most 12, plus 2: a height of 20 gives 10 + 2, a
    // height of 40 gives 12 + 2 and a height of 8 gives 4 + 2. The upright 30 x 200 case shows
    // that the width counts too.
    for (const auto c : {Case{200, 20, 12}, Case{200, 40, 14}, Case{200, 8, 6}, Case{30, 200, 14}})
    {
        juce::Slider slider;
        slider.setSize(c.w, c.h);
        EXPECT_EQ(theme().getSliderThumbRadius(slider), c.radius) << c.w << "x" << c.h;
    }
}

TEST(DarkThemeSliders, HorizontalGrooveValueBarAndKnob)
{
    auto slider = makeSlider(juce::Slider::LinearHorizontal, 200, 20, 0.0, 1.0, 0.5);
    const auto pos = static_cast<int>(slider->getPositionOfValue(0.5));
    const auto image = snapshot(*slider);

    // Groove from y = 4 to 16; at y = 10 its gradient has reached 0x26 black; the bar is amber at b2 over it.
    const auto bar = juce::Colour(0x26000000).overlaidWith(highlight.withAlpha(static_cast<juce::uint8>(0xb2)));
    EXPECT_TRUE(coloursNear(image.getPixelAt(pos / 2, 10), bar, 3));
    EXPECT_TRUE(coloursNear(image.getPixelAt(pos + 20, 10), juce::Colour(0x26000000), 2));
    // Row 5 is inside the groove but above the bar. The groove is darker near its top edge, with
    // alpha about 56 against 38 at row 10, and changes quickly there, hence the wide tolerance.
    EXPECT_TRUE(coloursNear(image.getPixelAt(pos / 2, 5), juce::Colour(0x26000000).withAlpha(0.22f), 0x10));
    // The knob: control colour shaded over the slider's height, a dark grip line at its centre.
    EXPECT_TRUE(coloursNear(image.getPixelAt(pos + 3, 10), knobAt(10, 20), 3));
    // The grip line runs through the centre column, which is why the knob's face was sampled 3
    // pixels to the side.
    EXPECT_LT(image.getPixelAt(pos, 10).getBrightness(), knobAt(10, 20).getBrightness() * 0.75f);
}

TEST(DarkThemeSliders, DisabledValueBarIsWhite)
{
    auto slider = makeSlider(juce::Slider::LinearHorizontal, 200, 20, 0.0, 1.0, 0.5);
    slider->setEnabled(false);
    const auto pos = static_cast<int>(slider->getPositionOfValue(0.5));
    // The groove is the same as when enabled; just the bar changes, from amber to white at alpha
    // 0x4c.
    const auto bar = juce::Colour(0x26000000).overlaidWith(juce::Colour(0x4cffffff));
    EXPECT_TRUE(coloursNear(snapshot(*slider).getPixelAt(pos / 2, 10), bar, 3));
}

TEST(DarkThemeSliders, VerticalValueBarRunsDownFromTheThumb)
{
    auto slider = makeSlider(juce::Slider::LinearVertical, 30, 200, 0.0, 1.0, 0.5);
    const auto pos = static_cast<int>(slider->getPositionOfValue(0.5));
    const auto image = snapshot(*slider);
    // Track from x = 8 to 22 (radius 14), bar from 11 to 19.
    EXPECT_GT(image.getPixelAt(15, pos + 30).getRed(), image.getPixelAt(15, pos + 30).getBlue() + 100);
    // Above the thumb lies the unfilled part, where the groove is black and red has to be 0.
    EXPECT_EQ(image.getPixelAt(15, pos - 30).getRed(), 0);
    // x = 9 is inside the track but left of the bar, so it is black. x = 4 is outside the track
    // and has to be fully transparent.
    EXPECT_EQ(image.getPixelAt(9, pos + 30).getRed(), 0);
    EXPECT_EQ(image.getPixelAt(4, pos + 30).getAlpha(), 0);
}

TEST(DarkThemeSliders, SmallHorizontalSliderHasNoKnob)
{
    auto slider = makeSlider(juce::Slider::LinearHorizontal, 200, 8, 0.0, 1.0, 0.5);
    const auto image = snapshot(*slider);
    const auto pos = static_cast<int>(slider->getPositionOfValue(0.5));
    // Two pixels right of the value position the bar has ended, so just groove or knob can show. A
    // knob in the control colour has brightness near 0.8 and would fail the limit of 0.5 in the
    // rows it covers.
    for (int y = 0; y < 8; ++y)
        EXPECT_LT(image.getPixelAt(pos + 2, y).getBrightness(), 0.5f) << y;
}

TEST(DarkThemeSliders, RotaryRingKnobAndPointer)
{
    // At full value the filled arc passes twelve o'clock. The centre of pixel (30, 5) is about
    // 24.5 from the middle, between the ring's two radii.
    auto slider = makeSlider(juce::Slider::RotaryVerticalDrag, 60, 60, 0.0, 1.0, 1.0);
    // R = 28, ring between radius 22.4 and 28; (30, 5) lies on the ring at twelve o'clock.
    const auto full = snapshot(*slider);
    EXPECT_TRUE(coloursNear(full.getPixelAt(30, 5), highlight.withAlpha(0.7f), 3));
    EXPECT_GT(countPixels(full, {10, 10, 40, 40}, juce::Colours::black, 4), 3); // pointer

    slider->setValue(0.0, juce::dontSendNotification);
    EXPECT_TRUE(coloursNear(snapshot(*slider).getPixelAt(30, 5), juce::Colour(0x20000000), 2));
    EXPECT_TRUE(coloursNear(snapshot(*slider).getPixelAt(30, 30), knobAt(30, 60), 3));

    slider->setValue(1.0, juce::dontSendNotification);
    slider->setEnabled(false);
    const auto disabled = snapshot(*slider);
    // Disabled replaces the amber with a half-transparent grey, and the pointer may no longer be
    // black.
    EXPECT_TRUE(coloursNear(disabled.getPixelAt(30, 5), juce::Colour(0x80808080), 2));
    EXPECT_EQ(countPixels(disabled, {10, 10, 40, 40}, juce::Colours::black, 40), 0);
}

// An empty range makes the framework's proportions NaN; the slider still shows at its minimum end.
TEST(DarkThemeSliders, EmptyRangeRotaryShowsItsRingAndPointer)
{
    auto rotary = makeSlider(juce::Slider::RotaryVerticalDrag, 60, 60, 5.0, 5.0, 5.0);
    // Checks the precondition: with equal limits the proportion is 0 / 0. If the framework
    // returned a number here, the rest would prove nothing about NaN.
    ASSERT_TRUE(std::isnan(rotary->valueToProportionOfLength(5.0)));
    const auto ring = snapshot(*rotary);
    EXPECT_TRUE(coloursNear(ring.getPixelAt(30, 5), juce::Colour(0x20000000), 2));
    EXPECT_GT(countPixels(ring, {10, 10, 40, 40}, juce::Colours::black, 4), 3); // the pointer at the start
}

TEST(DarkThemeSliders, NaNPositionDrawsAsTheMinimumEnd)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        juce::Slider::SliderStyle style;
        int w, h;
        // The track is inset by 10 at both ends, so the minimum is x = 10, or y = 200 - 10 = 190
        // for a vertical slider, whose values grow upwards.
        float minEnd; // x for horizontal sliders, the bottom for vertical ones
    };
    const Case cases[] = {{juce::Slider::LinearHorizontal, 200, 20, 10.0f},
                          {juce::Slider::LinearVertical, 30, 200, 190.0f},
                          {juce::Slider::TwoValueHorizontal, 200, 30, 10.0f},
                          {juce::Slider::LinearBar, 200, 20, 10.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.style);
        auto slider = makeSlider(c.style, c.w, c.h, 0.0, 1.0, 0.5);
        const auto horizontal = slider->isHorizontal();
        // The same position is passed for the value, the lower and the upper thumb, so NaN reaches
        // the two-value style through each of its arguments as well.
        const auto draw = [&](float pos)
        {
            return render(c.w, c.h,
                          [&](juce::Graphics& g)
                          {
                              if (horizontal)
                                  theme().drawLinearSlider(g, 10, 0, c.w - 20, c.h, pos, pos, pos, c.style, *slider);
                              else
                                  theme().drawLinearSlider(g, 0, 10, c.w, c.h - 20, pos, pos, pos, c.style, *slider);
                          });
        };
        const auto expected = draw(c.minEnd);
        const auto actual = draw(nan);
        // Differences are counted and tested once, so a failure gives one message with the size of
        // the damage instead of one for each pixel.
        auto differing = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                differing += actual.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

TEST(DarkThemeSliders, ScrollBarThumbBackgroundAndButtons)
{
    juce::ScrollBar bar(true);
    bar.setSize(20, 200);
    bar.setRangeLimits(0.0, 100.0);
    // The buttons take 40 of the 200 pixels. Half of the range on the remaining 160 gives a thumb
    // 80 high, starting below the upper button.
    bar.setCurrentRange(0.0, 50.0);
    const auto image = snapshot(bar);
    // Buttons 20 high at both ends; the thumb covers 20 .. 100, drawn inset by 4.
    EXPECT_EQ(argb(image, 10, 60), 0xffc3c6ccu);
    // x = 2 lies beside the inset thumb and row 150 below it, so both show the bare track.
    EXPECT_TRUE(coloursNear(image.getPixelAt(2, 60), juce::Colour(0x26ffffff), 1));
    EXPECT_TRUE(coloursNear(image.getPixelAt(10, 150), juce::Colour(0x26ffffff), 1));
    // Arrow buttons: a face of the control colour with a black caret.
    EXPECT_GT(countPixels(image, {0, 0, 20, 20}, juce::Colours::black, 8), 3);
    EXPECT_GT(countPixels(image, {0, 180, 20, 20}, juce::Colours::black, 8), 3);
    EXPECT_GT(countPixels(image, {0, 0, 20, 20}, control.withMultipliedSaturation(0.9f), 30), 100);
}

TEST(DarkThemeSliders, HoveredScrollBarDoublesTheThumbAlpha)
{
    juce::ScrollBar bar(true);
    // A translucent thumb is needed here: 0x40 can double to 0x80, while an opaque colour would
    // look the same hovered or not.
    bar.setColour(juce::ScrollBar::thumbColourId, juce::Colour(0x40ffffff));
    // Returns the whole colour of the pixel, thumb over track, which is why the expected values
    // are overlaid too.
    const auto thumbAlpha = [&](bool over)
    {
        const auto image =
            render(20, 200,
                   [&](juce::Graphics& g) { theme().drawScrollbar(g, bar, 0, 0, 20, 200, true, 20, 4, over, false); });
        // The thumb starts at 20 and is inset by 4, so its 2 remaining pixels are rows 24 and 25.
        return image.getPixelAt(10, 25);
    };
    // A thumb size of 4 still draws a 2 pixel thumb.
    EXPECT_TRUE(coloursNear(thumbAlpha(false), juce::Colour(0x26ffffff).overlaidWith(juce::Colour(0x40ffffff)), 3));
    EXPECT_TRUE(coloursNear(thumbAlpha(true), juce::Colour(0x26ffffff).overlaidWith(juce::Colour(0x80ffffff)), 3));
}
} // namespace darkThemeSlidersTest
