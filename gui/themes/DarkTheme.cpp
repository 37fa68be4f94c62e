/*
 * Draws the program's widgets, windows and panels in a dark style and supplies the colours they
 * look up. The constructor fills the colour table first, then builds the header shape and the
 * title font that paintHeaderBackground reuses. After that the framework calls the draw methods,
 * which take colours from the component or from the table, vary them by state with stateColour and
 * give them relief with shadeGradient. Most text heights are multiplied by m_fontScaling on the
 * way. paintBackground also keeps a list of coloured rows between calls, rebuilt when the height
 * or the base colour changes.
 */
#include "gui/themes/DarkTheme.h"

#include "gui/themes/FontAwesome.h"
#include "gui/themes/Palette.h"
#include "gui/widgets/IconButton.h"

#include <FontData.h>

#include <cmath>

namespace velmor::ui
{

namespace
{
// Colour ids of components that read the dark palette from the theme.
enum ProgramColourIds
{
    // An entry takes effect only where a component looks up the same number, so a value changed
    // here must change there too. The range starts above the base theme's ids, which end at
    // 0x2001007.
    axisMarkerColourId = 0x2001100,
    axisTextColourId = 0x2001101,
    clipEditorChannelBackgroundColourId = 0x2001200,
    clipEditorChannelOutlineColourId = 0x2001203,
    clipEditorColour4Id = 0x2001204,
    clipEditorWaveformColourId = 0x2001205,
    curveEditorBackgroundColourId = 0x2001300,
    curveEditorOutlineColourId = 0x2001301,
    curveEditorGridColourId = 0x2001302,
    curveEditorHandleLabelColourId = 0x2001303,
    equalizerSumCurveColourId = 0x2001400,
    equalizerSumCurveFillColourId = 0x2001401,
    timeRulerTextColourId = 0x2001600,
    splitPaneDividerColourId = 0x2001c00
};

const juce::Colour white(0xffffffff);
const juce::Colour black(0xff000000);
// Alpha 0xa0 is about 63 percent, so the face of a focused button still shows through the ring.
const juce::Colour focusRingColour(0xa0eeac18);
const juce::Colour subtitleColour(0xffffde6f);

// The match is on whole words: "Bold Italic" counts as bold, "SemiBold" does not.
bool isBold(juce::Font const& font)
{
    return font.getTypefaceStyle().containsWholeWordIgnoreCase("Bold");
}

// Names that text may ask for but Linux lacks; without a mapping the framework draws nothing.
bool isMissingSystemFont(juce::String const& name)
{
    return name == "Lucida Grande" || name == "Segoe UI" || name == "Arial";
}

// Both weights are loaded on the first call, whichever one it asks for, and live until the program
// ends.
juce::Typeface::Ptr roboto(bool bold)
{
    // One typeface per weight for the whole program; the framework's cache keeps fonts on them.
    static const juce::Typeface::Ptr regular = juce::Typeface::createSystemTypefaceFor(
        FontData::RobotoRegular_ttf, static_cast<size_t>(FontData::RobotoRegular_ttfSize));
    static const juce::Typeface::Ptr boldFace = juce::Typeface::createSystemTypefaceFor(
        FontData::RobotoBold_ttf, static_cast<size_t>(FontData::RobotoBold_ttfSize));
    return bold ? boldFace : regular;
}

juce::Font iconFont(float height)
{
    // The height is used as given, without the font scaling, because the icons are fitted to the
    // shape they sit in.
    return juce::Font(FontAwesome_ptr).withHeight(height);
}

// A slider with an empty range yields NaN positions; show it at its minimum end.
float finiteOr(float value, float fallback)
{
    // Infinities are replaced as well as NaN, since either would spoil the geometry built from the
    // position.
    return std::isfinite(value) ? value : fallback;
}

bool isHovered(juce::Slider& slider)
{
    // A drag still counts after the pointer has left the slider, so the highlight does not flicker
    // while dragging. A disabled slider does not react.
    return slider.isEnabled() && slider.isMouseOverOrDragging();
}
} // namespace

DarkTheme::DarkTheme()
{
    setColourTable();

    // The tag is a 96 x 40 block with a tip that reaches x = 112 at half height.
    // paintHeaderBackground fills it unscaled, whatever height it is given, so these numbers suit
    // a strip 40 pixels high.
    m_headerTagPath.startNewSubPath(0.0f, 40.0f);
    m_headerTagPath.lineTo(96.0f, 40.0f);
    m_headerTagPath.lineTo(112.0f, 20.0f);
    m_headerTagPath.lineTo(96.0f, 0.0f);
    m_headerTagPath.lineTo(0.0f, 0.0f);
    m_headerTagPath.closeSubPath();

    // The font takes the scaling factor as it stands during construction. A later change of
    // m_fontScaling would not reach it, unlike the fonts that the draw methods make on each call.
    m_titleFont = scaledFont(24.0f, juce::Font::bold);
}

DarkTheme::~DarkTheme() = default;

// Fills the table in two steps: first the theme's own ids, then the framework's and the
// components' ids, many of them derived from the first group. A new base colour must therefore be
// set in the first block.
void DarkTheme::setColourTable()
{
    setColour(controlColourId, juce::Colour(0xffc3c6cc));
    setColour(controlTextColourId, black);
    setColour(highlightColourId, juce::Colour(palette::highlight));
    setColour(backgroundColourId, juce::Colour(0xff454954));
    setColour(displayBackgroundColourId, juce::Colour(0xff16161c));
    setColour(levelOverColourId, juce::Colours::indianred);
    setColour(levelHighColourId, juce::Colour(0xffffde6f));
    setColour(levelNormalColourId, juce::Colour(0xff40d040));

    // These are read back from the entries just set. Moved above them, findColour would not yield
    // this palette and the colours derived below would be wrong.
    const auto control = findColour(controlColourId);
    const auto highlight = findColour(highlightColourId);
    const auto background = findColour(backgroundColourId);
    const auto displayBackground = findColour(displayBackgroundColourId);
    // This is an opaque grey at 30 percent brightness, not a translucent white, so grid and
    // outline look the same whatever they are drawn over.
    const auto dimWhite = white.withBrightness(0.3f);

    setColour(juce::Label::textColourId, white);
    setColour(juce::Label::backgroundWhenEditingColourId, control);
    setColour(juce::Label::textWhenEditingColourId, black);
    setColour(juce::Slider::thumbColourId, control);
    setColour(juce::Slider::rotarySliderFillColourId, highlight);
    setColour(juce::Slider::textBoxHighlightColourId, highlight);
    setColour(juce::Slider::textBoxBackgroundColourId, control);
    setColour(juce::Slider::textBoxOutlineColourId, control.withMultipliedAlpha(0.2f));
    setColour(juce::TextButton::buttonColourId, control);
    setColour(juce::TextButton::buttonOnColourId, highlight);
    setColour(juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    // The cast selects the overload that takes 0 to 255; a plain int would be ambiguous with the
    // one that takes 0 to 1. The value 0x1a is 26 of 255, about a tenth.
    setColour(juce::DrawableButton::backgroundOnColourId, white.withAlpha(static_cast<juce::uint8>(0x1a)));
    setColour(juce::DrawableButton::textColourId, white);
    setColour(juce::DrawableButton::textColourOnId, white);
    setColour(juce::TextEditor::backgroundColourId, control);
    setColour(juce::TextEditor::highlightColourId, highlight);
    setColour(juce::TextEditor::focusedOutlineColourId, highlight);
    setColour(juce::ComboBox::buttonColourId, highlight);
    setColour(juce::ComboBox::backgroundColourId, control);
    setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff16161c));
    setColour(juce::ListBox::textColourId, white);
    setColour(juce::ToggleButton::textColourId, white);
    // drawGroupComponentOutline fills the whole group shape with this colour, so it must stay
    // faint: alpha 0x10 is about 6 percent.
    setColour(juce::GroupComponent::outlineColourId, juce::Colour(0x10ffffff));
    setColour(juce::GroupComponent::textColourId, white);
    // Black reads on the orange highlight (about 10:1); white does not (2:1).
    setColour(juce::PopupMenu::highlightedTextColourId, black);
    setColour(juce::PopupMenu::headerTextColourId, white);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, highlight);
    // The call divides the channels by 1.4, so the red part 0x45 (69) becomes 49. The menu bar and
    // the popup menus both read this entry.
    setColour(juce::PopupMenu::backgroundColourId, background.darker(0.4f));
    setColour(juce::PopupMenu::textColourId, white);
    setColour(juce::Toolbar::backgroundColourId, control);
    // Alpha 0x99 is 60 percent, which keeps hovering weaker than the full highlight used for a
    // pressed button.
    setColour(juce::Toolbar::buttonMouseOverBackgroundColourId, highlight.withAlpha(static_cast<juce::uint8>(0x99)));
    setColour(juce::Toolbar::buttonMouseDownBackgroundColourId, highlight);
    setColour(juce::AlertWindow::backgroundColourId, background);
    setColour(juce::AlertWindow::textColourId, white);
    setColour(juce::DocumentWindow::textColourId, white);
    setColour(juce::ProgressBar::backgroundColourId, background);
    setColour(juce::ProgressBar::foregroundColourId, highlight);
    setColour(juce::TreeView::backgroundColourId, displayBackground);
    for (int pass = 0; pass < 2; ++pass)
    {
        setColour(juce::TreeView::linesColourId, findColour(controlColourId));
        setColour(juce::TreeView::dragAndDropIndicatorColourId, findColour(highlightColourId));
        setColour(juce::TreeView::selectedItemBackgroundColourId, findColour(highlightColourId));
        if (pass == 0)
        {
            setColour(juce::TabbedButtonBar::tabOutlineColourId, background.withMultipliedBrightness(0.8f));
            setColour(juce::TabbedButtonBar::tabTextColourId, white);
            setColour(juce::TabbedButtonBar::frontOutlineColourId, highlight);
            setColour(juce::TabbedButtonBar::frontTextColourId, highlight);
        }
    }
    // The file chooser's list, path box and file name box: light text on the dark list.
    setColour(juce::DirectoryContentsDisplayComponent::textColourId, white);
    // These rows lie on the orange highlight, so they follow the same rule as highlighted menu
    // items and use black.
    setColour(juce::DirectoryContentsDisplayComponent::highlightedTextColourId, black);
    setColour(juce::DirectoryContentsDisplayComponent::highlightColourId, highlight);
    setColour(juce::FileChooserDialogBox::titleTextColourId, white);
    setColour(juce::FileBrowserComponent::currentPathBoxBackgroundColourId, control);
    setColour(juce::FileBrowserComponent::currentPathBoxTextColourId, black);
    setColour(juce::FileBrowserComponent::currentPathBoxArrowColourId, black);
    setColour(juce::FileBrowserComponent::filenameBoxBackgroundColourId, control);
    setColour(juce::FileBrowserComponent::filenameBoxTextColourId, black);
    setColour(juce::PropertyComponent::backgroundColourId, background);
    setColour(juce::PropertyComponent::labelTextColourId, white);
    setColour(axisTextColourId, control);
    setColour(axisMarkerColourId, control);
    setColour(timeRulerTextColourId, control);
    setColour(curveEditorBackgroundColourId, juce::Colour(0xff232429));
    setColour(curveEditorGridColourId, dimWhite);
    setColour(curveEditorOutlineColourId, dimWhite);
    setColour(curveEditorHandleLabelColourId, white);
    setColour(equalizerSumCurveColourId, white);
    // Alpha 0x26 is about 15 percent, so that the filled area leaves the grid and the curves under
    // it readable.
    setColour(equalizerSumCurveFillColourId, highlight.withAlpha(static_cast<juce::uint8>(0x26)));
    setColour(clipEditorChannelBackgroundColourId, juce::Colour(0xff232429));
    setColour(clipEditorColour4Id, dimWhite);
    setColour(clipEditorChannelOutlineColourId, dimWhite);
    setColour(clipEditorWaveformColourId, white);
    setColour(juce::ScrollBar::backgroundColourId, white.withAlpha(static_cast<juce::uint8>(0x26)));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xffc3c6cc));
    setColour(splitPaneDividerColourId, background.brighter(0.1f));
    setColour(juce::ResizableWindow::backgroundColourId, background.darker(0.1f));
}

juce::Font DarkTheme::scaledFont(float height, int style) const
{
    // The scaling is applied here, so callers must pass the unscaled height; a height already
    // multiplied by m_fontScaling would be scaled twice.
    return juce::Font(height * m_fontScaling, style);
}

// Resolves a font to a typeface. The default sans-serif name and the names in isMissingSystemFont
// get the embedded Roboto; other names go to the framework's lookup.
juce::Typeface::Ptr DarkTheme::getTypefaceForFont(juce::Font const& font)
{
    const auto name = font.getTypefaceName();
    if (name != juce::Font::getDefaultSansSerifFontName() && !isMissingSystemFont(name))
        return juce::LookAndFeel::getTypefaceForFont(font);
    // Weight is the sole style carried over: an italic request gets the upright regular face.
    return roboto(isBold(font));
}

void DarkTheme::getActiveBandCurveColours(juce::Colour base, juce::Colour& line, juce::Colour& fill)
{
    // Multiplying keeps the transparency the base already has: a base at alpha 0.8 gives a line at
    // 0.4 and a fill at 0.16.
    line = base.withMultipliedAlpha(0.5f);
    fill = base.withMultipliedAlpha(0.2f);
}

//==============================================================================
void DarkTheme::drawButtonBackground(juce::Graphics& g, juce::Button& button, juce::Colour const& backgroundColour,
                                     bool isMouseOverButton, bool isButtonDown)
{
    const auto enabled = button.isEnabled();
    // This is the gap left free on a side: 0.35 pixel when idle, 0.6 under the mouse or pressed,
    // 0.2 when disabled. A side joined to a neighbour gets 0.1 instead, so that joined buttons
    // nearly touch.
    const auto half = !enabled ? 0.2f : (isButtonDown || isMouseOverButton) ? 0.6f : 0.35f;
    const auto onLeft = button.isConnectedOnLeft(), onRight = button.isConnectedOnRight();
    const auto onTop = button.isConnectedOnTop(), onBottom = button.isConnectedOnBottom();
    const auto left = onLeft ? 0.1f : half, right = onRight ? 0.1f : half;
    const auto top = onTop ? 0.1f : half, bottom = onBottom ? 0.1f : half;

    // Focus inside a child component also raises the saturation here, while the ring below needs
    // the focus to be on the button itself.
    const auto colour = stateColour(backgroundColour, button.hasKeyboardFocus(true), isButtonDown, isMouseOverButton);
    const auto w = static_cast<float>(button.getWidth()), h = static_cast<float>(button.getHeight());

    juce::Path outline;
    // A corner is rounded only if neither of the two sides meeting there is joined. A button
    // connected on its right keeps round corners on the left and square ones on the right, so a
    // row of buttons looks like one bar.
    outline.addRoundedRectangle(left, top, w - left - right, h - top - bottom, 3.0f, 3.0f, !(onLeft || onTop),
                                !(onRight || onTop), !(onLeft || onBottom), !(onRight || onBottom));
    // The gradient ends are cut to whole pixels: with h = 24 and idle margins of 0.35, it runs
    // from 0 to 23.
    g.setGradientFill(shadeGradient(colour, static_cast<float>(static_cast<int>(top)),
                                    static_cast<float>(static_cast<int>(h - top - bottom))));
    g.fillPath(outline);

    // The size test guards the divisions by w and h in the transform below.
    if (button.hasKeyboardFocus(false) && w > 0 && h > 0)
    {
        g.setColour(focusRingColour);
        // Scaling about the centre pulls the ring about one pixel inwards on each side, so that
        // less of its 3-pixel stroke is clipped: with w = 100, the edges at 0 and 100 move to 1
        // and 99.
        g.strokePath(outline, juce::PathStrokeType(3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                     juce::AffineTransform::scale((w - 2.0f) / w, (h - 2.0f) / h, w / 2.0f, h / 2.0f));
    }
}

juce::Font DarkTheme::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // Both limits carry the scaling, so the cap is reached at a button height of 25 whatever the
    // factor: 25 * 0.6 = 15.
    return juce::Font(std::min(static_cast<float>(buttonHeight) * 0.6f * m_fontScaling, 15.0f * m_fontScaling));
}

void DarkTheme::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton,
                                 bool isButtonDown)
{
    const auto h = static_cast<float>(button.getHeight());
    // Here only the cap is scaled, so a large factor cannot make the text outgrow the button. With
    // h = 20 the text is at most 15 pixels high and the tick area at most 18.
    const auto fontSize = std::min(0.75f * h, m_baseFontHeight * m_fontScaling);
    const auto tick = 1.2f * fontSize;
    const auto enabled = button.isEnabled();

    // The text decides the look: a toggle without text is drawn as a power symbol, in the
    // highlight when on and in a grey of half brightness when off.
    if (button.getButtonText().isNotEmpty())
    {
        drawTickBox(g, button, 4.0f, (h - tick) / 2.0f, tick, tick, button.getToggleState(), enabled, isMouseOverButton,
                    isButtonDown);
    }
    else
    {
        auto colour = button.getToggleState() ? findColour(highlightColourId)
                                              : findColour(controlColourId).withMultipliedBrightness(0.5f);
        colour = stateColour(colour, button.hasKeyboardFocus(true), isButtonDown, isMouseOverButton);
        if (!enabled)
            colour = colour.withMultipliedAlpha(0.5f);
        g.setColour(colour);
        g.setFont(iconFont(15.0f));
        g.drawText(juce::String(FontAwesomeIcons::POWER_OFF),
                   juce::Rectangle<float>(4.0f, (h - tick) / 2.0f, tick, tick), juce::Justification::centred, false);
    }

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(juce::Font(fontSize));
    // This has to follow setColour, which would replace the opacity again.
    if (!enabled)
        g.setOpacity(0.5f);
    // The tick area starts at x = 4. With a tick of 18 it ends at 22 and the text starts at 25.
    const auto textX = static_cast<int>(tick) + 7;
    // Two pixels stay free on the right, so at least one pixel of width remains for the text;
    // narrower buttons show the box alone.
    if (button.getWidth() - textX >= 3)
        g.drawFittedText(button.getButtonText(), textX, 0, button.getWidth() - textX - 2, button.getHeight(),
                         juce::Justification::centredLeft, 10);
}

void DarkTheme::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                            bool ticked, bool, bool isMouseOverButton, bool isButtonDown)
{
    // The component need not be a toggle button; one that is not gets the square box. A toggle in
    // a radio group, with an id above 0, gets the round one. The enabled state is asked of the
    // component, not taken from the argument.
    const auto* toggle = dynamic_cast<juce::ToggleButton*>(&component);
    const auto round = toggle != nullptr && toggle->getRadioGroupId() > 0;
    const auto disabled = !component.isEnabled();
    const auto focused = component.hasKeyboardFocus(true);
    const auto thickness = disabled ? 0.4f : (focused || isMouseOverButton || isButtonDown) ? 1.2f : 0.7f;

    // Ticks share the rotary slider's fill colour, which setColourTable sets to the highlight;
    // black stands in if the id has no entry.
    auto tickColour = isColourSpecified(juce::Slider::rotarySliderFillColourId)
                          ? findColour(juce::Slider::rotarySliderFillColourId)
                          : black;
    tickColour = stateColour(tickColour, focused, isButtonDown, isMouseOverButton);
    if (disabled)
        tickColour = tickColour.withMultipliedAlpha(0.5f);

    // The box is smaller than the space given: for w = h = 20 its side is 18, flush with the left
    // edge and centred vertically.
    const auto side = 0.9f * w;
    const juce::Rectangle<float> box(x, y + (h - side) / 2.0f, side, side);
    g.setColour(black.withMultipliedAlpha(0.2f));
    if (round)
        g.fillEllipse(box);
    else
        g.fillRect(box);

    // The outline must read on the page (control grey, 5:1); hovering draws it white and thicker.
    const auto outline = isMouseOverButton || isButtonDown ? white : findColour(controlColourId);
    // Focus wins over the other states and takes the tick's colour, which is already dimmed if the
    // component is disabled.
    g.setColour(focused ? tickColour : disabled ? outline.withMultipliedAlpha(0.5f) : outline);
    if (round)
        g.drawEllipse(box, thickness);
    else
        g.drawRect(box, thickness);

    if (ticked)
    {
        // A fifth of the side stays free round the mark: a box of 18 gets a mark of 10.8 that
        // starts 3.6 pixels in.
        const auto inner = 0.6f * side;
        const juce::Rectangle<float> mark(x + 0.2f * side, y + (h - inner) / 2.0f, inner, inner);
        g.setColour(tickColour);
        if (round)
            g.fillEllipse(mark);
        else
            g.fillRect(mark);
    }
}

void DarkTheme::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                                juce::String const& textToShow)
{
    const auto background = bar.findColour(juce::ProgressBar::backgroundColourId);
    // A disabled bar shows its progress dimmed, so that it does not look alive.
    const auto foreground =
        bar.findColour(juce::ProgressBar::foregroundColourId).withMultipliedAlpha(bar.isEnabled() ? 1.0f : 0.4f);
    // The background is painted first because the foreground may be translucent, as it is on a
    // disabled bar, and has to blend with it.
    g.setColour(background);
    g.fillRect(0, 0, width, height);
    g.setColour(foreground);

    // A proportion of an empty total arrives as NaN: show no progress rather than the busy stripes.
    if (std::isnan(progress))
        progress = 0.0;

    // This stays empty in the striped state, and the text is then drawn in a single pass.
    juce::Rectangle<float> filledArea;
    // Values below 0, and 1.0 or more, go to the moving stripes instead of a filled part.
    if (progress >= 0.0 && progress < 1.0)
    {
        // One pixel of background stays visible round the filled part: a width of 102 at 0.5 fills
        // 50 pixels. The inner max keeps the upper limit from falling below the lower one on a bar
        // narrower than 2 pixels.
        const auto filled = juce::jlimit(0.0, static_cast<double>(std::max(0, width - 2)), progress * (width - 2));
        filledArea = {1.0f, 1.0f, static_cast<float>(filled), static_cast<float>(height - 2)};
        g.fillRect(filledArea);
    }
    else if (height > 0)
    {
        // Stripes and gaps are both as wide as the bar is high. The height test above keeps the
        // period from being 0, which would break the remainder below and stop the loop from
        // advancing.
        const auto period = 2 * height;
        // The pattern shifts one pixel per 15 ms. At height 10 the period is 20, so it repeats
        // after 300 ms. It moves only as far as the bar is repainted.
        const auto offset = static_cast<int>(juce::Time::getMillisecondCounter() / 15) % period;
        juce::Path stripes;
        const auto fh = static_cast<float>(height);
        // Starting at or left of 0 and running one period past the width covers both ends,
        // although the stripes lean and their lower edge lies a bar height further left.
        for (auto x = static_cast<float>(-offset); x < static_cast<float>(width + period);
             x += static_cast<float>(period))
            stripes.addQuadrilateral(x, 0.0f, x + fh, 0.0f, x, fh, x - fh, fh);
        g.fillPath(stripes);
    }

    if (textToShow.isNotEmpty())
    {
        // The text takes the colour that reads on what lies under each part of it.
        const auto textOn = [](juce::Colour under) { return under.getPerceivedBrightness() > 0.5f ? black : white; };
        g.setFont(juce::Font(static_cast<float>(height) * 0.6f * m_fontScaling));
        // The rectangle is widened to whole pixels and to the full height, so the text is split by
        // a vertical line and not also along the one-pixel border.
        const auto filled = filledArea.getSmallestIntegerContainer().withHeight(height).withY(0);
        {
            // The saved state restores the clip afterwards. Without it the second pass would be
            // confined to the area this one leaves, and no text would show on the filled part.
            juce::Graphics::ScopedSaveState state(g);
            g.excludeClipRegion(filled);
            g.setColour(textOn(background).withMultipliedAlpha(bar.isEnabled() ? 1.0f : 0.6f));
            g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
        }
        if (!filled.isEmpty())
        {
            juce::Graphics::ScopedSaveState state(g);
            g.reduceClipRegion(filled);
            // The colour is judged against the blend of both layers, because a dimmed foreground
            // lets the background through. The text is laid out as in the first pass, so letters
            // cut by the edge join up.
            g.setColour(textOn(background.overlaidWith(foreground)));
            g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
        }
    }
}

void DarkTheme::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY, int buttonW,
                             int buttonH, juce::ComboBox& box)
{
    g.setGradientFill(
        shadeGradient(box.findColour(juce::ComboBox::backgroundColourId), 0.0f, static_cast<float>(height)));
    g.fillRect(0, 0, width, height);

    // Focus is shown by a border of 2 pixels in the button colour, which setColourTable makes the
    // highlight. A disabled box keeps the thin outline even if it has the focus.
    if (box.isEnabled() && box.hasKeyboardFocus(false))
    {
        g.setColour(box.findColour(juce::ComboBox::buttonColourId));
        g.drawRect(0, 0, width, height, 2);
    }
    else
    {
        g.setColour(box.findColour(juce::ComboBox::outlineColourId));
        g.drawRect(0, 0, width, height, 1);
    }

    const auto bx = static_cast<float>(buttonX), by = static_cast<float>(buttonY);
    const auto bw = static_cast<float>(buttonW), bh = static_cast<float>(buttonH);
    juce::Path arrows;
    // Two triangles point up and down with a tenth of the height between them. With bh = 20 the
    // upper one spans 5 to 9 and the lower one 11 to 15, counted from by.
    arrows.addTriangle(bx + 0.5f * bw, by + 0.25f * bh, bx + 0.7f * bw, by + 0.45f * bh, bx + 0.3f * bw,
                       by + 0.45f * bh);
    arrows.addTriangle(bx + 0.5f * bw, by + 0.75f * bh, bx + 0.7f * bw, by + 0.55f * bh, bx + 0.3f * bw,
                       by + 0.55f * bh);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId).withMultipliedAlpha(box.isEnabled() ? 1.0f : 0.3f));
    g.fillPath(arrows);
}

void DarkTheme::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, juce::Rectangle<int> const& textArea,
                             juce::TextLayout& textLayout)
{
    g.fillAll(alert.findColour(juce::AlertWindow::backgroundColourId));
    // The window keeps this much room left of its text for the icon.
    constexpr int iconColumn = 80;
    int textLeft = textArea.getX();
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // The icon is a square at the top left of the text area: 80 - 16 = 64 pixels, less 4 on
        // each side, leaves 56.
        const auto area =
            juce::Rectangle<float>(static_cast<float>(textArea.getX()), static_cast<float>(textArea.getY()),
                                   static_cast<float>(iconColumn - 16), static_cast<float>(iconColumn - 16))
                .reduced(4.0f);
        juce::Path icon;
        juce::Colour colour;
        juce::String character;
        switch (alert.getAlertType())
        {
        case juce::MessageBoxIconType::WarningIcon:
            colour = juce::Colour(0xffd05050);
            character = "!";
            icon.addTriangle(area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                             area.getBottom());
            icon = icon.createPathWithRoundedCorners(5.0f);
            break;
        case juce::MessageBoxIconType::InfoIcon:
            colour = juce::Colour(0xff6070e0);
            character = "i";
            icon.addEllipse(area);
            break;
        // The question icon and other types not listed come here; NoIcon has been ruled out above.
        default:
            colour = findColour(highlightColourId);
            character = "?";
            icon.addEllipse(area);
            break;
        }
        g.setColour(colour);
        g.fillPath(icon);
        // The mark sits low in the triangle, where it is wide enough.
        const auto markArea = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon
                                  ? area.withTrimmedTop(area.getHeight() * 0.3f)
                                  : area;
        g.setColour(juce::Colours::white);
        // The mark follows the icon's size, not the font scaling: about 39 pixels in a circle of
        // 56, about 27 in the triangle, where 39.2 of the height remain.
        g.setFont(juce::Font(markArea.getHeight() * 0.7f, juce::Font::bold));
        g.drawText(character, markArea, juce::Justification::centred, false);
        textLeft += iconColumn;
    }
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    // The left edge moves past the icon while the right edge stays, so with an icon the text has
    // 80 pixels less width.
    textLayout.draw(
        g, juce::Rectangle<int>(textLeft, textArea.getY(), textArea.getRight() - textLeft, textArea.getHeight())
               .toFloat());
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRect(0, 0, alert.getWidth(), alert.getHeight());
}

void DarkTheme::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));

    // During editing the label's text is left out, because the editor on top shows it and both
    // would overlap.
    if (label.isBeingEdited())
    {
        if (label.isEnabled())
            g.setColour(label.findColour(juce::Label::outlineColourId));
    }
    else
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont(label);
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(font);
        const auto area = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        // The number of lines is what fits in the height: an area of 40 with a font of 15 gives
        // two. At least one is allowed, even where the area is lower than the font. The last
        // argument keeps the letters from being squeezed.
        g.drawFittedText(label.getText(), area, label.getJustificationType(),
                         std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())), 1.0f);
        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    }
    g.drawRect(label.getLocalBounds());
}

juce::Font DarkTheme::getLabelFont(juce::Label& label)
{
    // A scaled copy is returned and the label's own font stays as it was, so repeated painting
    // does not enlarge it step by step.
    const auto font = label.getFont();
    return font.withHeight(font.getHeight() * m_fontScaling);
}

//==============================================================================
int DarkTheme::getSliderThumbRadius(juce::Slider& slider)
{
    // The result lies between 2 and 14 for sizes from 0 up: a slider of 200 x 20 gives 10 + 2 =
    // 12. The groove takes its thickness from it and the thumb its size, so a change here alters
    // both.
    return std::min({12, slider.getWidth() / 2, slider.getHeight() / 2}) + 2;
}

void DarkTheme::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                 float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                 juce::Slider& slider)
{
    // The minimum end is the left edge of a horizontal slider and the bottom of a vertical one.
    // The base class then calls the background and thumb methods below, which so receive finite
    // positions.
    const auto minEnd = static_cast<float>(slider.isHorizontal() ? x : y + height);
    juce::LookAndFeel_V3::drawLinearSlider(g, x, y, width, height, finiteOr(sliderPos, minEnd),
                                           finiteOr(minSliderPos, minEnd), finiteOr(maxSliderPos, minEnd), style,
                                           slider);
}

void DarkTheme::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto r = static_cast<float>(getSliderThumbRadius(slider));
    // The filled part has alpha 0xb2, about 70 percent, and turns opaque under the mouse. A
    // disabled slider ignores its own colour and shows white at about 30 percent.
    const auto fill = slider.isEnabled() ? slider.findColour(juce::Slider::rotarySliderFillColourId)
                                               .withAlpha(static_cast<juce::uint8>(isHovered(slider) ? 0xff : 0xb2))
                                         : juce::Colour(0x4cffffff);
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);

    if (slider.isHorizontal())
    {
        // This centres a groove of thickness r: with y = 0, height 20 and r = 12 it spans 4 to 16.
        // The filled part is inset by 3 pixels on both sides, here 7 to 13.
        const auto t = fy + fh / 2.0f - r / 2.0f;
        g.setGradientFill(juce::ColourGradient(juce::Colour(0x40000000), 0.0f, t, juce::Colour(0x26000000), 0.0f,
                                               t + r / 2.0f, false));
        g.fillRect(juce::Rectangle<float>(fx - 3.0f, t, fw + 6.0f, r));
        g.setColour(fill);
        g.fillRect(juce::Rectangle<float>(fx, t + 3.0f, sliderPos - fx, r - 6.0f));
    }
    else
    {
        // This is the same groove turned upright, so the gradient runs across the width instead of
        // the height.
        const auto l = fx + fw / 2.0f - r / 2.0f;
        g.setGradientFill(juce::ColourGradient(juce::Colour(0x40000000), l, 0.0f, juce::Colour(0x26000000),
                                               l + r / 2.0f, 0.0f, false));
        g.fillRect(juce::Rectangle<float>(l, fy - 3.0f, r, fh + 6.0f));
        g.setColour(fill);
        // A vertical slider fills from the bottom up, so the bar starts at the thumb and its
        // height is the distance down to the lower end.
        g.fillRect(juce::Rectangle<float>(l + 3.0f, sliderPos, r - 6.0f, fy + fh - sliderPos));
    }
}

void DarkTheme::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                      juce::Slider& slider)
{
    const auto enabled = slider.isEnabled();
    // k is half the thumb's width across the track. A thumb radius of 14 gives 8; a radius of 6 or
    // less gives 0, which collapses the knob and is why the mark on it tests k.
    const auto k = std::max(0.0f, static_cast<float>(getSliderThumbRadius(slider)) - 6.0f);
    // Focus and press are joined with enabled, so that a disabled slider does not light up if it
    // still has the focus or the button is down.
    const auto colour =
        stateColour(slider.findColour(juce::Slider::thumbColourId), enabled && slider.hasKeyboardFocus(false),
                    enabled && slider.isMouseButtonDown(), isHovered(slider));
    const auto outline = enabled ? 0.8f : 0.3f;
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);

    if (style == juce::Slider::LinearVertical || style == juce::Slider::LinearHorizontal)
    {
        juce::Path knob;
        // The knob is built round the origin so that it can be turned and moved to the position.
        // For k = 8 it measures 16 x 22.4, with the long side along a vertical track.
        knob.addRoundedRectangle(-k, -1.4f * k, 2.0f * k, 2.8f * k, 3.0f);
        if (style == juce::Slider::LinearVertical)
        {
            knob.applyTransform(juce::AffineTransform::translation(fx + fw / 2.0f, sliderPos));
            // The shading moves with the thumb and covers its middle 2k pixels. Because
            // shadeGradient takes its strength from y2, contrast is at its limit once that end
            // reaches 32.
            g.setGradientFill(shadeGradient(colour, std::trunc(sliderPos - k), std::trunc(sliderPos + k)));
            g.fillPath(knob);
            if (k > 0.0f)
            {
                g.setColour(juce::Colour(0x66000000));
                // A dark line one pixel thick across the knob marks the exact position.
                g.fillRect(juce::Rectangle<float>(fx + (fw - k) / 2.0f, std::trunc(sliderPos), k, 1.0f));
            }
        }
        else
        {
            // The rotation has to come before the translation: it turns the knob about its own
            // centre, whereas the other order would swing it round the component's origin.
            knob.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi)
                                    .translated(sliderPos, fy + fh / 2.0f));
            g.setGradientFill(shadeGradient(colour, fy, fy + fh));
            g.fillPath(knob);
            if (k > 0.0f)
            {
                g.setColour(juce::Colour(0x66000000));
                g.fillRect(juce::Rectangle<float>(std::trunc(sliderPos), fy + (fh - k) / 2.0f, 1.0f, k));
            }
        }
        // The remaining styles below do not use this knob but are composed of glass shapes.
        return;
    }

    // In the three-value styles a sphere marks the current value, and the pointers further down
    // mark the minimum and the maximum.
    if (style == juce::Slider::ThreeValueVertical)
        drawGlassSphere(g, fx + fw / 2.0f - k, sliderPos - k, 2.0f * k, colour, outline);
    if (style == juce::Slider::ThreeValueHorizontal)
        drawGlassSphere(g, sliderPos - k, fy + fh / 2.0f - k, 2.0f * k, colour, outline);

    if (style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical)
    {
        const auto kr = std::min(k, 0.4f * fw);
        // The minimum's pointer goes left of the centre line and the maximum's right of it, both
        // held inside the slider. With fx = 0, fw = 30 and k = 8, the minimum's starts at 0
        // instead of -1 and the maximum's at 14 instead of 15.
        drawGlassPointer(g, std::max(0.0f, fx + fw / 2.0f - 2.0f * k), minSliderPos - k, 2.0f * k, colour, outline, 1);
        drawGlassPointer(g, std::min(fx + fw - 2.0f * k, fx + fw / 2.0f), maxSliderPos - kr, 2.0f * k, colour, outline,
                         3);
    }
    else if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal)
    {
        const auto kr = std::min(k, 0.4f * fh);
        // This is the same arrangement on its side: the minimum's pointer lies above the centre
        // line, the maximum's below it.
        drawGlassPointer(g, minSliderPos - kr, std::max(0.0f, fy + fh / 2.0f - 2.0f * k), 2.0f * k, colour, outline, 2);
        drawGlassPointer(g, maxSliderPos - k, std::min(fy + fh - 2.0f * k, fy + fh / 2.0f), 2.0f * k, colour, outline,
                         4);
    }
}

void DarkTheme::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                 float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto enabled = slider.isEnabled();
    // The halves are whole numbers and two pixels stay free at the edge: 50 x 60 gives 25 - 2 =
    // 23.
    const auto radius = static_cast<float>(std::min(width / 2, height / 2) - 2);
    const auto cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const auto cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    // The angle is interpolated between the ends: from 1.2 pi to 2.8 pi, a position of 0.25 gives
    // 1.6 pi. An undefined position falls back to the start angle, so the value arc is empty.
    const auto angle = rotaryStartAngle + finiteOr(sliderPosProportional, 0.0f) * (rotaryEndAngle - rotaryStartAngle);
    const auto hover = isHovered(slider);
    const juce::Rectangle<float> circle(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);

    g.setColour(enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId).withAlpha(hover ? 1.0f : 0.7f)
                        : juce::Colour(0x80808080));
    juce::Path value;
    // The inner proportion of 0.8 leaves a ring as thick as a fifth of the radius. The value arc
    // ends at the angle where the remaining arc begins, so the two translucent colours do not
    // overlap.
    value.addPieSegment(circle, rotaryStartAngle, angle, 0.8f);
    g.fillPath(value);

    g.setColour(juce::Colour(0x20000000));
    juce::Path rest;
    rest.addPieSegment(circle, angle, rotaryEndAngle, 0.8f);
    g.fillPath(rest);

    // A rotary knob has no separate pressed colour: dragging it counts as hovering.
    const auto knobColour =
        stateColour(slider.findColour(juce::Slider::thumbColourId), slider.hasKeyboardFocus(true), false, hover);
    // The ring's opening is 0.8 of the circle and the knob takes 0.9 of that: a radius of 25 gives
    // an opening of 40 and a knob of 36, with a gap of 2 pixels all round.
    const auto diameter = 2.0f * radius * 0.8f * 0.9f;
    g.setGradientFill(shadeGradient(knobColour, 0.0f, static_cast<float>(height)));
    g.fillEllipse(cx - diameter / 2.0f, cy - diameter / 2.0f, diameter, diameter);

    if (enabled)
    {
        // The pointer is an equilateral triangle whose corners lie q from its centre, which sits
        // half a radius above the knob's centre; 0.8660254 is the sine of 60 degrees. It is built
        // for angle 0, straight up, and then rotated.
        const auto q = 0.17f * radius;
        juce::Path pointer;
        pointer.addTriangle(0.0f, -radius / 2.0f - q, 0.8660254f * q, -radius / 2.0f + 0.5f * q, -0.8660254f * q,
                            -radius / 2.0f + 0.5f * q);
        g.setColour(black);
        g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(cx, cy));
    }
}

void DarkTheme::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                              bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                              bool isMouseDown)
{
    // The second argument lets a parent component supply the colour when the bar has none of its
    // own.
    g.setColour(bar.findColour(juce::ScrollBar::backgroundColourId, true));
    g.fillRect(x, y, width, height);

    auto thumb = bar.findColour(juce::ScrollBar::thumbColourId, true);
    // The doubled alpha is capped before the cast to 8 bits, where it would wrap round: 100 gives
    // 200, and 200 gives 255 instead of 144.
    if (isMouseOver || isMouseDown)
        thumb = thumb.withAlpha(static_cast<juce::uint8>(std::min(255, thumb.getAlpha() * 2)));
    g.setColour(thumb);

    // Four pixels stay free at both ends of the thumb, so a size of 40 draws 32. A size under 10
    // is treated as 10, which keeps a bar of 2 pixels visible.
    const auto length = std::max(thumbSize, 10) - 8;
    if (isScrollbarVertical)
        g.fillRect(x + 4, thumbStartPosition + 4, width - 9, length);
    else
        g.fillRect(thumbStartPosition + 4, y + 4, length, height - 9);
}

void DarkTheme::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar&, int width, int height, int buttonDirection,
                                    bool, bool isMouseOverButton, bool isButtonDown)
{
    auto colour = findColour(controlColourId).withMultipliedSaturation(0.9f);
    const auto active = isMouseOverButton || isButtonDown;
    // Half of this is left free on each side, so the face shrinks slightly while the button is
    // hovered or pressed.
    const auto t = active ? 1.2f : 0.7f;
    if (active)
        colour = colour.contrasting(isButtonDown ? 0.2f : 0.1f);

    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
    g.setGradientFill(shadeGradient(colour, 0.0f, std::trunc(fh - t)));
    g.fillRect(juce::Rectangle<float>(t / 2.0f, t / 2.0f, fw - t, fh - t));

    // The order must match the direction numbers the framework passes: 0 up, 1 right, 2 down, 3
    // left.
    static const juce::CharPointer_UTF8 glyphs[] = {FontAwesomeIcons::CARET_UP, FontAwesomeIcons::CARET_RIGHT,
                                                    FontAwesomeIcons::CARET_DOWN, FontAwesomeIcons::CARET_LEFT};
    // A direction outside the table gives an empty string and so a button without an arrow,
    // instead of a read past the array.
    const auto glyph =
        buttonDirection >= 0 && buttonDirection < 4 ? juce::String(glyphs[buttonDirection]) : juce::String();
    g.setFont(iconFont(0.76f * fh));
    g.setColour(findColour(controlTextColourId));
    g.drawText(glyph, 0, 0, width, height, juce::Justification::centred, true);
}

//==============================================================================
void DarkTheme::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRect(0, 0, width, height);
    // A menu lies over a page of nearly its own colour: its edge is drawn in the control grey.
    g.setColour(findColour(controlColourId));
    g.drawRect(0, 0, width, height, 1);
}

juce::Font DarkTheme::getPopupMenuFont()
{
    // This name is one that getTypefaceForFont maps, so the menu text comes out in the embedded
    // Roboto when this theme resolves it.
    return juce::Font("Lucida Grande", 15.0f * m_fontScaling, juce::Font::plain);
}

void DarkTheme::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRect(0, 0, width, height);
}

juce::Font DarkTheme::getMenuBarFont(juce::MenuBarComponent&, int, juce::String const&)
{
    // Items share the menu font whatever their index or text, so the bar and the menus that open
    // from it match.
    return getPopupMenuFont();
}

void DarkTheme::drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex, juce::String const& itemText,
                                bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& menuBar)
{
    // The order of the tests is the order of precedence: a disabled bar shows neither state, and
    // an open menu's item stays filled even with the mouse over it.
    if (!menuBar.isEnabled())
    {
        g.setColour(menuBar.findColour(juce::PopupMenu::textColourId).withMultipliedAlpha(0.5f));
    }
    else if (isMenuOpen)
    {
        g.fillAll(menuBar.findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.setColour(menuBar.findColour(juce::PopupMenu::highlightedTextColourId));
    }
    else if (isMouseOverItem)
    {
        // Hovering outlines the item in the highlight; opening fills it.
        g.setColour(menuBar.findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.drawRect(0, 0, width, height, 2);
        g.setColour(menuBar.findColour(juce::PopupMenu::textColourId));
    }
    else
    {
        g.setColour(menuBar.findColour(juce::PopupMenu::textColourId));
    }
    g.setFont(getMenuBarFont(menuBar, itemIndex, itemText));
    g.drawText(itemText, 0, 0, width, height, juce::Justification::centred, true);
}

void DarkTheme::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                           int titleSpaceX, int titleSpaceW, juce::Image const* icon,
                                           bool drawTitleTextOnLeft)
{
    const auto active = window.isActiveWindow();
    g.setColour(window.getBackgroundColour());
    g.fillRect(0, 0, w, h);

    const auto font = scaledFont(static_cast<float>(h) * 0.6f);
    g.setFont(font);
    // Rounding up keeps the last letter from being cut for a fraction of a pixel.
    auto textW = static_cast<int>(std::ceil(font.getStringWidthFloat(window.getName())));
    auto iconW = 0, iconH = 0;
    // The height test guards the division that works out the icon's width.
    const auto hasIcon = icon != nullptr && icon->isValid() && icon->getHeight() > 0;
    if (hasIcon)
    {
        iconH = static_cast<int>(font.getHeight());
        // The icon keeps its proportions at the font's height, plus 4 pixels. Multiplying first
        // preserves precision in whole numbers: 64 x 32 at height 15 gives 30 + 4 = 34.
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }
    textW = std::min(titleSpaceW, textW + iconW);
    // The title is centred in the whole window, then kept inside its space. With w = 400, a space
    // from 10 to 310 and a width of 280, it would start at 60 and end at 340, so the next step
    // moves it back to 30.
    auto textX = drawTitleTextOnLeft ? titleSpaceX : std::max(titleSpaceX, (w - textW) / 2);
    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (hasIcon)
    {
        // An inactive window's icon is dimmed to 0.6, matching the alpha 0x99 of its title text.
        g.setOpacity(active ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, textX, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
        textX += iconW + 4;
        textW -= iconW;
    }

    auto textColour = window.findColour(juce::DocumentWindow::textColourId);
    if (!active)
        textColour = textColour.withAlpha(static_cast<juce::uint8>(0x99));
    g.setColour(textColour);
    g.drawText(window.getName(), textX, 0, textW, h, juce::Justification::centredLeft, true);
}

// Makes a title bar button for one of the three known types and hands it to the caller, who owns
// it. Another type gives a null pointer.
juce::Button* DarkTheme::createDocumentWindowButton(int buttonType)
{
    juce::String name;
    juce::String glyph;
    switch (buttonType)
    {
    case juce::DocumentWindow::minimiseButton:
        name = "minimize";
        glyph = juce::String(FontAwesomeIcons::MINUS);
        break;
    case juce::DocumentWindow::maximiseButton:
        name = "maximize";
        glyph = juce::String(FontAwesomeIcons::SQUARE_O);
        break;
    case juce::DocumentWindow::closeButton:
        name = "close";
        glyph = juce::String(FontAwesomeIcons::REMOVE);
        break;
    default:
        return nullptr;
    }
    auto* button = new IconButton(name, {});
    button->setIconText(glyph);
    // The colours are copied into the button now, so a later change to the theme's table does not
    // reach buttons that already exist.
    button->setColour(juce::TextButton::textColourOffId, findColour(controlColourId));
    button->setColour(juce::TextButton::textColourOnId, findColour(highlightColourId));
    button->setFlags(IconButton::styleNoBackground);
    return button;
}

void DarkTheme::drawGroupComponentOutline(juce::Graphics& g, int width, int height, juce::String const& text,
                                          juce::Justification const&, juce::GroupComponent& group)
{
    const auto font = scaledFont(m_baseFontHeight, juce::Font::bold);
    g.setFont(font);
    const auto th = font.getHeight();
    const auto tw = font.getStringWidthFloat(text);

    g.setColour(group.findColour(juce::GroupComponent::outlineColourId));
    juce::Path shape;
    // The title sits on a tab 24 pixels wider and 12 higher than the text, rounded at the top
    // only, because its lower edge runs into the body.
    shape.addRoundedRectangle(0.0f, 0.0f, tw + 24.0f, th + 12.0f, 5.0f, 5.0f, true, true, false, false);
    // The body begins 6 pixels above the tab's lower edge and ends 6 above the component's bottom.
    // Both parts share one path: the overlap is filled once, where separate fills of the
    // translucent colour would show a brighter band.
    shape.addRectangle(0.0f, th + 6.0f, static_cast<float>(width), static_cast<float>(height) - (th + 12.0f));
    // Under the even-odd rule the overlap of tab and body would become a hole.
    shape.setUsingNonZeroWinding(true);
    g.fillPath(shape);

    g.setColour(group.findColour(juce::GroupComponent::textColourId));
    g.drawText(text, 0, 0, static_cast<int>(tw + 24.0f), static_cast<int>(th + 12.0f), juce::Justification::centred,
               false);
}

void DarkTheme::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const auto w = header.getWidth(), h = header.getHeight();
    g.setColour(black.withAlpha(static_cast<juce::uint8>(0x80)));
    g.fillRect(0, h - 1, w, 1);

    const auto background = findColour(backgroundColourId);
    // The fill stops one row short so that the dark line just drawn along the bottom stays
    // visible.
    g.setColour(background);
    g.fillRect(0, 0, w, h - 1);

    g.setColour(background.darker(0.2f));
    // The count covers visible columns, which is also how getColumnPosition numbers them; a
    // separator goes on the last pixel of a column.
    for (auto i = header.getNumColumns(true); --i >= 0;)
        g.fillRect(header.getColumnPosition(i).getRight() - 1, 0, 1, h);
}

void DarkTheme::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent&, juce::String const& columnName,
                                      int, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    if (isMouseDown)
        g.fillAll(findColour(highlightColourId));
    else if (isMouseOver)
        g.fillAll(findColour(backgroundColourId));

    // Four pixels stay free on both sides. The limits keep the width and height from turning
    // negative in a column narrower than 8.
    juce::Rectangle<int> area(4, 0, std::max(width, 8) - 8, std::max(height, 0));
    const auto sorted = juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards;
    if ((columnFlags & sorted) != 0)
    {
        juce::Path triangle;
        // Sorting forwards points the triangle up, backwards down. Only its proportions matter,
        // since it is scaled to the strip below.
        triangle.addTriangle(0.0f, 0.0f, 0.5f,
                             (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0 ? -0.8f : 0.8f, 1.0f,
                             0.0f);
        g.setColour(juce::Colour(0x99000000));
        // The strip is cut off the text's area, so a long name is shortened instead of running
        // under the triangle. A height of 24 takes 12 pixels and leaves 8 x 20 for the mark.
        const auto strip = area.removeFromRight(height / 2).reduced(2).toFloat();
        g.fillPath(triangle, triangle.getTransformToScaleToFit(strip, true));
    }

    // A pressed column is filled with the highlight, on which black reads better than white.
    g.setColour(isMouseDown ? black : white);
    g.setFont(scaledFont(static_cast<float>(height) * 0.5f));
    g.drawFittedText(columnName, area, juce::Justification::centredLeft, 1);
}

void DarkTheme::paintToolbarBackground(juce::Graphics& g, int width, int height, juce::Toolbar& toolbar)
{
    const auto base = toolbar.findColour(juce::Toolbar::backgroundColourId);
    const auto vertical = toolbar.isVertical();
    // The shading runs across the bar's short side: from left to right when it is vertical, from
    // top to bottom otherwise.
    g.setGradientFill(juce::ColourGradient(
        base.withMultipliedBrightness(1.1f), 0.0f, 0.0f, base.withMultipliedBrightness(0.9f),
        vertical ? static_cast<float>(width - 1) : 0.0f, vertical ? 0.0f : static_cast<float>(height - 1), false));
    g.fillAll();
}

void DarkTheme::paintBackground(juce::Graphics& g, int width, int height)
{
    const auto base = findColour(backgroundColourId);
    const auto fh = static_cast<float>(height);
    // The gradient starts at half height, so the upper half has one flat colour at 0.75 of the
    // base brightness and the lower half darkens to 0.5.
    const juce::ColourGradient gradient(base.withMultipliedBrightness(0.75f), 0.0f, fh / 2.0f,
                                        base.withMultipliedBrightness(0.5f), 0.0f, fh, false);
    auto& context = g.getInternalContext();
    // Rows match the gradient only if one unit is one physical pixel, and a translucent base must
    // blend as usual, so other cases take the plain gradient. An empty height must not reach the
    // image below.
    if (context.getPhysicalPixelScaleFactor() != 1.0f || !base.isOpaque() || height <= 0)
    {
        g.setGradientFill(gradient);
        g.fillRect(0, 0, width, height);
        return;
    }
    // The gradient is vertical, so each row has one colour: rows of plain colour give the same
    // pixels for a fraction of what a gradient costs per pixel on a full-screen panel.
    if (height != m_backgroundHeight || base != m_backgroundBase)
    {
        // One column is enough to sample the rows. The software image type allows its pixels to be
        // read directly, and it is not cleared because the fill covers all of it.
        juce::Image column(juce::Image::ARGB, 1, height, false, juce::SoftwareImageType());
        {
            // The inner block ends this graphics context before the pixels are read.
            juce::Graphics cg(column);
            cg.setGradientFill(gradient);
            cg.fillRect(0, 0, 1, height);
        }
        m_backgroundRows.clear();
        for (int y = 0; y < height; ++y)
        {
            // Equal neighbours are merged: an entry holds the first row of a run and its colour,
            // and the run lasts until the next entry's row. The flat upper half thus becomes a
            // single entry.
            const auto colour = column.getPixelAt(0, y);
            if (m_backgroundRows.empty() || m_backgroundRows.back().second != colour)
                m_backgroundRows.emplace_back(y, colour);
        }
        // The key is stored along with the rows it describes; both parts must be updated together,
        // or old rows would be painted for a new size or colour.
        m_backgroundHeight = height;
        m_backgroundBase = base;
    }
    const auto clip = g.getClipBounds();
    for (size_t i = 0; i < m_backgroundRows.size(); ++i)
    {
        const int top = m_backgroundRows[i].first;
        // The last run has no successor and ends at the height. The rows come from the same
        // height, since a change has just rebuilt them.
        const int bottom = i + 1 < m_backgroundRows.size() ? m_backgroundRows[i + 1].first : height;
        // Runs outside the clip are skipped: for a clip from 100 to 150, a run from 0 to 100 ends
        // before it and one that starts at 150 comes after it.
        if (bottom <= clip.getY() || top >= clip.getBottom())
            continue;
        g.setColour(m_backgroundRows[i].second);
        g.fillRect(0, top, width, bottom - top);
    }
}

void DarkTheme::paintHeaderBackground(juce::Graphics& g, int width, int height, int titleRight,
                                      juce::String const& title, juce::String const& subtitle,
                                      juce::Colour const& markerColour)
{
    const auto base = findColour(backgroundColourId);
    const auto fh = static_cast<float>(height);
    // Both points share the same x, so the colour changes with y alone and the value 288 has no
    // effect on the result.
    g.setGradientFill(juce::ColourGradient(base, 288.0f, 0.0f, base.withMultipliedBrightness(0.6f), 288.0f, fh, false));
    // The strip starts where the tag's block ends and must be painted before the tag, whose tip
    // reaches over it from 96 to 112. The last row is left for the closing line.
    g.fillRect(96, 0, width - 96, height - 1);

    g.setGradientFill(juce::ColourGradient(white, 64.0f, 0.0f, white.withBrightness(0.8f), 64.0f, fh, false));
    g.fillPath(m_headerTagPath);

    g.setColour(white);
    g.setFont(m_titleFont);
    if (subtitle.isEmpty())
    {
        // The preset controls begin after titleRight: a long title is cut there, not drawn under them.
        g.drawText(title, 120, 0, std::max(std::min(titleRight, width) - 120, 0), height - 2,
                   juce::Justification::centredLeft, true);
    }
    else
    {
        const auto w = titleRight - 120;
        // The subtitle is indented by 16 pixels to make room for the marker. With less width than
        // that the indent takes up the space and no width is left for the subtitle.
        const auto m = std::min(w, 16);
        // This replaces the title font set above: two lines share the strip, so the title drops
        // from 24 to 20 before scaling and sits at the top.
        g.setFont(scaledFont(20.0f, juce::Font::bold));
        g.drawText(title, 120, 2, w, height - 6, juce::Justification::topLeft, true);

        const auto cy = fh - 12.0f;
        // With this half height, about 5.2, and a width of 9 the marker is an equilateral triangle
        // pointing right. It spans 123 to 132, inside the indent from 120 to 136.
        const auto side = 3.0f * std::sqrt(3.0f);
        juce::Path marker;
        marker.addTriangle(132.0f, cy, 123.0f, cy + side, 123.0f, cy - side);

        g.setColour(subtitleColour);
        g.setFont(scaledFont(17.0f));
        g.drawText(subtitle, 120 + m, 2, w - m, height - 6, juce::Justification::bottomLeft, true);

        // A fully transparent marker colour means that none was chosen, and the marker then
        // matches the subtitle.
        g.setColour(markerColour.getAlpha() > 0 ? markerColour : subtitleColour);
        g.fillPath(marker);
    }

    // The closing line comes last so that it runs over the tag as well as the strip.
    g.setColour(base.withMultipliedBrightness(0.9f));
    g.fillRect(0, height - 1, width, 1);
}

} // namespace velmor::ui
