/*
 * Paints a light brushed-steel look, with sunken parts engraved and raised parts glassy. The
 * constructor sets the colours and prepares the background tile, header drawing and title font,
 * which the paint methods then reuse. Widget methods mostly turn a base colour plus focus, press
 * and hover into a state colour, then pass it with a rectangle and an outline thickness to the
 * shared engraving and glass helpers. Toggle buttons draw their mark through the tick box method,
 * and a linear slider's groove and thumb both take their size from getSliderThumbRadius.
 */
#include "gui/themes/SteelTheme.h"

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/themes/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using velmor::audio::Axis;
using velmor::audio::CurveEditor;
using velmor::audio::EqualizerCurveEditor;

namespace velmor::ui
{

namespace
{
// Two light-green waves rising to the right along the bottom edge.
const char* const headerWaveSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="60" viewBox="0 0 400 60">
<path d="M0 60 C80 58 140 50 200 40 C260 30 320 12 400 4 L400 60 Z" fill="#cde7c8"/>
<path d="M0 60 C100 60 170 54 240 46 C300 38 350 26 400 20 L400 60 Z" fill="#e0f1e5"/></svg>)svg";

// Keeps 30% of the colour's own alpha, so an already translucent colour gets fainter still: alpha
// 26 becomes 8. The cast picks the 0 to 255 overload of withAlpha over the one taking a float.
juce::Colour faint(juce::Colour c)
{
    return c.withAlpha(static_cast<juce::uint8>(std::min(255, juce::roundToInt(c.getAlpha() * 0.3f))));
}

bool disabled(juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (!p->isEnabled())
            return true;
    return false;
}

// The true argument also counts focus held by a child component.
bool focusInside(juce::Component& c)
{
    return c.hasKeyboardFocus(true);
}

// Black at the given opacity; 0.6 gives alpha 153. The clamp matters because callers multiply
// opacity by an outline thickness, which can be above 1.
juce::Colour alphaOf(float alpha)
{
    return juce::Colours::black.withAlpha(
        static_cast<juce::uint8>(juce::roundToInt(juce::jlimit(0.0f, 1.0f, alpha) * 255.0f)));
}
} // namespace

SteelTheme::SteelTheme()
{
    // Values are 0xAARRGGBB: 0x60ffffff is white at alpha 96 of 255, while a leading ff is opaque.
    const std::pair<int, juce::uint32> colours[] = {
        {controlColourId, 0xffc3c6cc},
        {controlTextColourId, 0xff000000},
        {highlightColourId, palette::highlight},
        {backgroundColourId, 0xffffffff},
        {displayBackgroundColourId, 0xff16161c},
        {levelOverColourId, 0xffcd5c5c},
        {levelHighColourId, 0xffffde6f},
        {levelNormalColourId, 0xff40d040},
        {juce::Label::textColourId, 0xff000000},
        {juce::Slider::thumbColourId, 0xffd2691e},
        {juce::Slider::rotarySliderFillColourId, 0xffd2691e},
        {juce::Slider::textBoxHighlightColourId, 0xffffab64},
        {juce::Slider::textBoxBackgroundColourId, 0x60ffffff},
        {juce::Slider::textBoxOutlineColourId, 0x20000000},
        {juce::TextEditor::highlightColourId, 0xfff4a460},
        {juce::TextEditor::focusedOutlineColourId, 0xffffab64},
        {juce::TextButton::buttonColourId, 0xffffffff},
        {juce::TextButton::buttonOnColourId, 0xffffda73},
        {juce::ComboBox::buttonColourId, 0xffd2691e},
        {juce::ComboBox::buttonColourId, 0xffffffff},
        {juce::ToggleButton::textColourId, 0xff000000},
        {juce::PopupMenu::highlightedBackgroundColourId, 0xffd2691e},
        {Axis::textColourId, 0xff000000},
        {Axis::markerColourId, 0xff000000},
        {CurveEditor::backgroundColourId, 0xffffffff},
        {CurveEditor::gridColourId, 0x26000000},
        {CurveEditor::outlineColourId, 0xff828282},
        {CurveEditor::handleLabelColourId, 0xffffffff},
        {EqualizerCurveEditor::sumCurveColourId, 0xff000000},
        {EqualizerCurveEditor::sumCurveFillColourId, 0x00000000},
    };
    for (const auto& [id, argb] : colours)
        setColour(id, juce::Colour(argb));
    // Must be a non-empty image before the first paint, because paintBackground takes remainders
    // by its width and height.
    m_backgroundImage = makeSteelTexture();
    // Yields null if the SVG cannot be parsed, which paintHeaderBackground allows for.
    m_headerDrawable = juce::Drawable::createFromImageData(headerWaveSvg, std::strlen(headerWaveSvg));
    m_titleFont = juce::Font(24.0f, juce::Font::bold);
}

SteelTheme::~SteelTheme() = default;

juce::Image SteelTheme::makeSteelTexture()
{
    // The image is not cleared first, since the loops below write every pixel.
    juce::Image image(juce::Image::RGB, 350, 350, false);
    // A fixed seed gives the same grain on every run. Changing the order or number of nextFloat
    // calls changes the texture.
    juce::Random random(0x5733l);
    // Brushed metal: each row a slightly different grey-blue, with soft lighter bands.
    for (int y = 0; y < 350; ++y)
    {
        // Swings between 0 and 1, repeating about every 140 rows.
        const auto band = 0.5f + 0.5f * std::sin(static_cast<float>(y) * 0.045f);
        // Drawn once per row, outside the inner loop, which is what makes horizontal brush strokes
        // instead of even noise.
        const auto rowShade = 0.02f * (random.nextFloat() - 0.5f);
        for (int x = 0; x < 350; ++x)
        {
            const auto grain = 0.012f * (random.nextFloat() - 0.5f);
            // The band adds up to 0.05, the row shade up to 0.01 either way and the grain up to
            // 0.006 either way, so brightness stays between about 0.784 and 0.866.
            const auto v = juce::jlimit(0.0f, 1.0f, 0.80f + 0.05f * band + rowShade + grain);
            // Red and green are held slightly below blue, which gives the cool tint.
            image.setPixelAt(x, y, juce::Colour::fromFloatRGBA(v * 0.95f, v * 0.97f, v, 1.0f));
        }
    }
    return image;
}

// Looks sunken because two translucent fills, one fading downwards and one fading to the right,
// add up to the strongest colour at the top left.
void SteelTheme::drawEngravedRect(juce::Graphics& g, float x, float y, float w, float h, float cornerSize,
                                  juce::Colour c, float outlineThickness)
{
    // Both fades run over the shorter side, in whole pixels. In an 80 by 20 rectangle the sideways
    // fade ends 20 pixels in, and the rest keeps the faint colour.
    const auto m = static_cast<float>(static_cast<int>(std::min(w, h)));
    g.setGradientFill(juce::ColourGradient(c, x, y, faint(c), x, y + m, false));
    g.fillRoundedRectangle(x, y, w, h, cornerSize);
    g.setGradientFill(juce::ColourGradient(c, x, y, faint(c), x + m, y, false));
    g.fillRoundedRectangle(x, y, w, h, cornerSize);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x80000000), x, y, juce::Colour(0x40000000), x, y + m, false));
    g.drawRoundedRectangle(x, y, w, h, cornerSize, outlineThickness);
}

// The round counterpart of drawEngravedRect, with a single downward fade over the full height.
void SteelTheme::drawEngravedEllipse(juce::Graphics& g, float x, float y, float w, float h, juce::Colour c,
                                     float outlineThickness)
{
    g.setGradientFill(juce::ColourGradient(c, x, y, faint(c), x, y + h, false));
    g.fillEllipse(x, y, w, h);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x80000000), x, y, juce::Colour(0x40000000), x, y + h, false));
    g.drawEllipse(x, y, w, h, outlineThickness);
}

// Builds the glass in layers, each painted over the last: tinted face, white shine, shading,
// outline. Reordering them would bury the shine or the outline.
void SteelTheme::drawGlassRect(juce::Graphics& g, float x, float y, float w, float h, float cornerSize,
                               juce::Colour const& c, float t)
{
    // An outline as thick as the shape's shorter side would leave no face to see, so nothing is
    // drawn at all.
    if (t >= std::min(w, h))
        return;
    juce::Path path;
    path.addRoundedRectangle(x, y, w, h, cornerSize);
    const auto white = juce::Colours::white;
    // Laying the tint over white makes the face opaque, so a colour with reduced alpha looks paler
    // and does not let the background through. The tint is strongest 40% of the way down, at 8
    // pixels for a height of 20.
    juce::ColourGradient face(white.overlaidWith(faint(c)), 0.0f, y, white.overlaidWith(faint(c)), 0.0f, y + h, false);
    face.addColour(0.4, white.overlaidWith(c));
    g.setGradientFill(face);
    g.fillPath(path);

    // The shine has faded out by 30% of the height, so the lower part of the rectangle filled
    // here, which reaches down to 45%, stays invisible.
    g.setGradientFill(
        juce::ColourGradient(white, 0.0f, y + 0.06f * h, white.withAlpha(0.0f), 0.0f, y + 0.3f * h, false));
    g.fillRoundedRectangle(x + 0.2f * w, y + 0.05f * h, 0.6f * w, 0.4f * h, cornerSize);

    const auto alpha = c.getFloatAlpha();
    juce::ColourGradient rim(juce::Colours::transparentBlack, x + w / 2, y + h / 2, alphaOf(alpha * 0.5f * t), x,
                             y + h / 2, false);
    rim.addColour(0.7, juce::Colours::transparentBlack);
    rim.addColour(0.8, alphaOf(0.1f * t));
    g.setGradientFill(rim);
    g.fillPath(path);

    // Follows the colour's alpha: an opaque colour gets a half-opaque black outline, a
    // half-transparent one a quarter.
    g.setColour(alphaOf(alpha * 0.5f));
    g.drawRoundedRectangle(x, y, w, h, cornerSize, t);
}

void SteelTheme::drawButtonBackground(juce::Graphics& g, juce::Button& button, juce::Colour const& background,
                                      bool highlighted, bool down)
{
    const auto off = disabled(button);
    // Outline thickness also signals state: thin when disabled, thick under the mouse or when
    // pressed.
    const auto t = off ? 0.4f : (highlighted || down ? 1.2f : 0.7f);
    // A stroke is centred on its path, so a free side moves in by half the thickness to stay
    // inside the button. At 0.7 and 100 pixels wide, the shape runs from 0.35 to 99.65 and its
    // stroke from 0 to 100. A connected side moves in by just 0.1, so joined buttons meet almost
    // without a gap.
    const auto inset = [&](bool connected) { return connected ? 0.1f : t / 2.0f; };
    const auto l = inset(button.isConnectedOnLeft()), r = inset(button.isConnectedOnRight());
    const auto top = inset(button.isConnectedOnTop()), bottom = inset(button.isConnectedOnBottom());
    const auto x = l, y = top;
    const auto w = static_cast<float>(button.getWidth()) - l - r;
    const auto h = static_cast<float>(button.getHeight()) - top - bottom;
    auto c = stateColour(background, focusInside(button), down, highlighted);
    // Applied after stateColour, so the dimming acts on the finished colour.
    if (off)
        c = c.withMultipliedAlpha(0.5f);
    if (down)
    {
        drawEngravedRect(g, x, y, w, h, 3.0f, c, t);
        return;
    }
    // The raised look mirrors drawEngravedRect: the fades gather colour at the bottom and right
    // edges, and the outline darkens downwards.
    const auto m = static_cast<float>(static_cast<int>(std::min(w, h)));
    g.setGradientFill(juce::ColourGradient(faint(c), x, y + h - m, c, x, y + h, false));
    g.fillRoundedRectangle(x, y, w, h, 3.0f);
    g.setGradientFill(juce::ColourGradient(faint(c), x + w - m, y, c, x + w, y, false));
    g.fillRoundedRectangle(x, y, w, h, 3.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x40000000), x, y, juce::Colour(0x80000000), x, y + m, false));
    g.drawRoundedRectangle(x, y, w, h, 3.0f, t);
}

// The enabled argument is ignored in favour of disabled(), which checks the component and its
// parents. The box is sized from w alone and centred vertically in h.
void SteelTheme::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                             bool ticked, bool, bool highlighted, bool down)
{
    const auto off = disabled(component);
    const auto s = 0.8f * w;
    const auto t = off ? 0.4f : (highlighted || down ? 1.2f : 0.7f);
    const auto top = y + (h - s) / 2.0f;
    auto c = stateColour(findColour(juce::Slider::thumbColourId), focusInside(component), down, highlighted);
    if (off)
        c = c.withMultipliedAlpha(0.5f);
    // The mark is inset by a fifth of the box on each side. For w and h of 20, the box is 16 and
    // starts 2 down; the mark is 9.6 and starts 5.2 down, which is 2 plus the 3.2 inset.
    const auto a = 0.2f * s;
    const auto inner = s - 2.0f * a;
    // The cast gives null for components other than toggle buttons, which then get the square box.
    // A toggle in a radio group gets a round one.
    auto* toggle = dynamic_cast<juce::ToggleButton*>(&component);
    if (toggle != nullptr && toggle->getRadioGroupId() > 0)
    {
        drawEngravedEllipse(g, x, top, s, s, juce::Colour(0x1a000000), t);
        if (ticked)
            drawGlassSphere(g, x + a, y + (h - inner) / 2.0f, inner, c, 0.3f);
        return;
    }
    drawEngravedRect(g, x, top, s, s, 2.0f, juce::Colour(0x14000000), t);
    if (ticked)
        drawGlassRect(g, x + a, y + (h - inner) / 2.0f, inner, inner, 1.0f, c, 0.3f);
}

void SteelTheme::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto height = static_cast<float>(button.getHeight());
    // The text shrinks with low buttons. At a height of 16, and a base font of at least 12, the
    // font is 12 and the tick area 14.4; the box spans x from 4 to 15.52 and the text starts at
    // 21.
    const auto fs = std::min(0.75f * height, m_baseFontHeight);
    const auto ts = 1.2f * fs;
    drawTickBox(g, button, 4.0f, (height - ts) / 2.0f, ts, ts, button.getToggleState(), button.isEnabled(), highlighted,
                down);
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(fs);
    // Has to follow setColour, which would reset the opacity.
    if (disabled(button))
        g.setOpacity(0.5f);
    const auto tick = static_cast<int>(ts);
    // The width taken off is the 7 pixel offset plus 2 pixels of margin on the right, and is held
    // at 0 for very narrow buttons.
    g.drawFittedText(button.getButtonText(), tick + 7, 0, std::max(0, button.getWidth() - tick - 9), button.getHeight(),
                     juce::Justification::centredLeft, 10);
}

// The groove does not depend on the slider's value, so the positions are unnamed. Styles not
// listed as horizontal are drawn upright.
void SteelTheme::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int w, int h, float, float, float,
                                            juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto r = static_cast<float>(getSliderThumbRadius(slider));
    const auto horizontal = style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar ||
                            style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y), fw = static_cast<float>(w),
               fh = static_cast<float>(h);
    // The groove is as thick as the thumb radius and reaches half of it past both ends: with r at
    // 8 and w at 100, it runs from x - 4 to x + 104.
    if (horizontal)
        drawEngravedRect(g, fx - r / 2, fy + fh / 2 - r / 2, fw + r, r, 2.0f, juce::Colour(0x1a000000), 0.5f);
    else
        drawEngravedRect(g, fx + fw / 2 - r / 2, fy - r / 2, r, fh + r, 2.0f, juce::Colour(0x1a000000), 0.5f);
}

// Positions are pixels along the slider's axis. The switch draws the single or middle thumb, and
// the block after it draws the two range pointers, so three-value styles pass through both and
// two-value styles only through the second.
void SteelTheme::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int w, int h, float pos, float minPos,
                                       float maxPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto enabled = slider.isEnabled();
    // Two pixels smaller than the radius that sets the groove's thickness.
    const auto r = static_cast<float>(getSliderThumbRadius(slider)) - 2.0f;
    const auto o = enabled ? 0.8f : 0.3f;
    // Focus, press and hover are masked by enabled, so a disabled thumb does not react to the
    // mouse.
    const auto k =
        stateColour(slider.findColour(juce::Slider::thumbColourId), enabled && slider.hasKeyboardFocus(false),
                    enabled && slider.isMouseButtonDown(), enabled && (slider.isMouseOverOrDragging()));
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y), fw = static_cast<float>(w),
               fh = static_cast<float>(h);
    switch (style)
    {
    case juce::Slider::LinearVertical:
        drawGlassRect(g, fx + fw / 2 - r, pos - r, 2 * r, 2 * r, 3.0f, k, o);
        break;
    case juce::Slider::LinearHorizontal:
        drawGlassRect(g, pos - r, fy + fh / 2 - r, 2 * r, 2 * r, 3.0f, k, o);
        break;
    case juce::Slider::ThreeValueVertical:
        drawGlassSphere(g, fx + fw / 2 - r, pos - r, 2 * r, k, o);
        break;
    case juce::Slider::ThreeValueHorizontal:
        drawGlassSphere(g, pos - r, fy + fh / 2 - r, 2 * r, k, o);
        break;
    default:
        break;
    }
    if (style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical)
    {
        const auto sr = std::min(0.4f * fw, r);
        // The two pointers sit on opposite sides of the centre line, and the limits keep them
        // inside a narrow slider. With fx 0, fw 20 and r 6, they start at 0 and 8, each 12 wide.
        drawGlassPointer(g, std::max(0.0f, fx + fw / 2 - 2 * r), minPos - r, 2 * r, k, o, 1);
        drawGlassPointer(g, std::min(fx + fw - 2 * r, fx + fw / 2), maxPos - sr, 2 * r, k, o, 3);
    }
    else if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal)
    {
        const auto sr = std::min(0.4f * fh, r);
        drawGlassPointer(g, minPos - sr, std::max(0.0f, fy + fh / 2 - 2 * r), 2 * r, k, o, 2);
        drawGlassPointer(g, maxPos - r, std::min(fy + fh - 2 * r, fy + fh / 2), 2 * r, k, o, 4);
    }
}

void SteelTheme::drawRotarySlider(juce::Graphics& g, int x, int y, int w, int h, float pos, float startAngle,
                                  float endAngle, juce::Slider& slider)
{
    const auto enabled = slider.isEnabled();
    // Half the shorter side, less 2 pixels of margin.
    const auto radius = static_cast<float>(std::min(w / 2, h / 2) - 2);
    const auto cx = static_cast<float>(x) + 0.5f * static_cast<float>(w);
    const auto cy = static_cast<float>(y) + 0.5f * static_cast<float>(h);
    const auto rx = cx - radius, ry = cy - radius, rw = 2.0f * radius;
    // Linear between the end angles: from 1.2 pi to 2.8 pi, a position of 0.5 gives 2 pi, which
    // points straight up.
    const auto angle = startAngle + pos * (endAngle - startAngle);
    const auto over = enabled && slider.isMouseOverOrDragging();

    g.setColour(!enabled ? juce::Colour(0x80808080)
                         : slider.findColour(juce::Slider::rotarySliderFillColourId).withAlpha(over ? 1.0f : 0.7f));
    juce::Path value;
    // The 0.7 leaves the middle 70% of the pie open, making a ring. The second segment starts at
    // the angle where this one stops, so together they cover the whole range.
    value.addPieSegment(rx, ry, rw, rw, startAngle, angle, 0.7f);
    g.fillPath(value);
    g.setColour(juce::Colour(0x1a000000));
    juce::Path rest;
    rest.addPieSegment(rx, ry, rw, rw, angle, endAngle, 0.7f);
    g.fillPath(rest);

    // The same 0.7 as the ring's hole, so the knob just fills it; change both together.
    const auto d = 0.7f * rw;
    const auto kx = cx - d / 2, ky = cy - d / 2;
    auto q = juce::Colour(0xff808080).withMultipliedSaturation(slider.hasKeyboardFocus(true) ? 1.3f : 0.9f);
    if (over)
        q = q.contrasting(0.1f);
    g.setGradientFill(juce::ColourGradient(faint(q), kx, ky, q, kx + d, kx + 0.3f * d, false));
    g.fillEllipse(kx, ky, d, d);
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0x80ffffff), kx, ky, juce::Colour(0x80000000), kx + d, kx + d, false));
    g.drawEllipse(kx, ky, d, d, 3.0f);

    const auto r2 = 0.45f * radius;
    // A disabled slider keeps this grey for its dot.
    auto pointer = juce::Colour(0xff808080);
    if (enabled)
        pointer = stateColour(findColour(juce::Slider::thumbColourId), slider.hasKeyboardFocus(true), false, over);
    // Angle 0 is at the top and y grows downwards, hence sine for x and minus cosine for y. Taking
    // off 3 centres the 6 pixel dot on that point.
    drawGlassSphere(g, cx + std::sin(angle) * r2 - 3.0f, cy - std::cos(angle) * r2 - 3.0f, 6.0f, pointer, 0.3f);
}

// Draws a title tab with a body panel under it, instead of a line around the group. The requested
// justification is ignored.
void SteelTheme::drawGroupComponentOutline(juce::Graphics& g, int width, int height, juce::String const& text,
                                           juce::Justification const&, juce::GroupComponent& group)
{
    g.setFont(juce::Font(juce::jlimit(0.1f, 10000.0f, m_baseFontHeight), juce::Font::bold));
    const auto fh = g.getCurrentFont().getHeight();
    const auto tw = g.getCurrentFont().getStringWidthFloat(text);
    g.setColour(juce::Colour(0x40ffffff));
    // The tab is the text plus padding, and the body starts where it ends: text 60 wide and 14
    // high gives a tab of 84 by 26 and a body from y = 26.
    g.fillRoundedRectangle(0.0f, 0.0f, tw + 24.0f, fh + 12.0f, 3.0f);
    g.fillRoundedRectangle(0.0f, fh + 12.0f, static_cast<float>(width), static_cast<float>(height) - fh - 12.0f, 3.0f);
    g.setColour(group.findColour(juce::GroupComponent::textColourId));
    g.drawText(text, 0, 0, static_cast<int>(tw + 24.0f), static_cast<int>(fh + 12.0f), juce::Justification::centred,
               false);
}

void SteelTheme::paintBackground(juce::Graphics& g, int width, int height)
{
    // The tile grid is anchored at the bottom-right corner.
    const auto tw = m_backgroundImage.getWidth(), th = m_backgroundImage.getHeight();
    // The start is always negative, so no strip is left bare at the left or top. For a width of
    // 800 and a 350 pixel tile it is 100 - 350 = -250, which puts tile edges at 100, 450 and 800.
    g.setTiledImageFill(m_backgroundImage, width % tw - tw, height % th - th, 1.0f);
    g.fillRect(0, 0, width, height);
}

// Uses only the title: the subtitle, title edge and marker colour are ignored in this look.
void SteelTheme::paintHeaderBackground(juce::Graphics& g, int width, int height, int, juce::String const& title,
                                       juce::String const&, juce::Colour const&)
{
    g.setColour(juce::Colours::white);
    g.fillRect(0, 0, width, height);
    // Without a drawing the header stays plain white. The waves are stretched regardless of their
    // proportions and end 2 pixels past the right edge: at a width of 600 they run from 120 to
    // 602.
    if (m_headerDrawable != nullptr)
        m_headerDrawable->drawWithin(g, juce::Rectangle<float>(120.0f, 8.0f, static_cast<float>(width - 118), 32.0f),
                                     juce::RectanglePlacement::stretchToFit, 0.8f);
    g.setColour(juce::Colours::black);
    g.setFont(m_titleFont);
    // Starts level with the waves and leaves 80 pixels free on the right; a longer title is cut
    // with an ellipsis.
    g.drawText(title, 120, 4, width - 200, 30, juce::Justification::left, true);
}

void SteelTheme::getActiveBandCurveColours(juce::Colour base, juce::Colour& line, juce::Colour& fill)
{
    line = base;
    // Fully transparent, so the active band shows as a line without a filled area.
    fill = juce::Colour(0x00000000);
}

} // namespace velmor::ui
