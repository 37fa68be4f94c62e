/*
 * Paints a button from an icon, optional text and an optional caret, and separates presses on the
 * caret from ordinary clicks. Each paint takes its rectangles from computeLayout and the icon's
 * colour from iconColour. Measuring a glyph, drawing it and drawing the caret share one font
 * object, so each sets the height it needs first. The mouse handlers test the same strip at the
 * right end that computeLayout reserves for the caret.
 */
#include "gui/widgets/IconButton.h"

#include "gui/themes/FontAwesome.h"

#include <cmath>

namespace velmor::ui
{

IconButton::IconButton(juce::String const& name, juce::String const& tooltip)
    : juce::TextButton(name, tooltip), m_iconFont(juce::Font(FontAwesome_ptr).withHeight(14.0f)), m_textFont(15.0f)
{
}

IconButton::~IconButton() = default;

void IconButton::setIconText(juce::String const& text)
{
    m_iconText = text;
    repaint();
}

// Takes ownership. The setters don't clear one another: a usable image wins over the drawable, and
// the drawable over the glyph.
void IconButton::setIconDrawable(std::unique_ptr<juce::Drawable> drawable)
{
    m_drawable = std::move(drawable);
    repaint();
}

void IconButton::setIconImage(juce::Image const& image)
{
    m_image = image;
    repaint();
}

void IconButton::setIconFontHeight(float height)
{
    if (m_iconFont.getHeight() != height)
        m_iconFont.setHeight(height);
}

IconButton::Layout IconButton::computeLayout()
{
    const auto w = getWidth(), h = getHeight();
    const auto margin = juce::roundToInt(static_cast<float>(h) * m_marginRatio);
    const auto iconHeight = h - 2 * margin;

    Layout layout;
    layout.textWidth = m_textFont.getStringWidthFloat(getButtonText());
    const auto textWidth = static_cast<int>(std::ceil(layout.textWidth));

    auto natural = 0;
    // An icon of height 0 has no proportions: it counts as no icon.
    if (m_image.isValid() && m_image.getHeight() > 0)
    {
        // Scaling to the icon height keeps the proportions: a 48 by 24 image at height 16 gives 16
        // * 48 / 24 = 32. Multiplying first keeps a fraction that dividing first would drop.
        natural = iconHeight * m_image.getWidth() / m_image.getHeight();
    }
    else if (m_drawable != nullptr && m_drawable->getHeight() > 0)
    {
        natural = iconHeight * m_drawable->getWidth() / m_drawable->getHeight();
    }
    else if (m_iconText.isNotEmpty())
    {
        // The width has to be measured at the height used for drawing, and the last paint may have
        // left the caret's height in the font. This write is why the method isn't const.
        setIconFontHeight(static_cast<float>(iconHeight));
        natural = static_cast<int>(std::ceil(m_iconFont.getStringWidthFloat(m_iconText)));
    }
    // A button narrower than its margins makes this negative; the test below then leaves the icon
    // empty.
    const auto iconWidth = std::min(w - 2 * margin, natural);
    const auto dropWidth = (m_flags & styleDropDown) != 0 ? h / 2 : 0;
    if (dropWidth > 0)
        layout.dropDown = {w - dropWidth, 0, dropWidth, h};
    if (iconWidth < 1)
        return layout;

    // The 12 is the 6 pixel gap between icon and text plus 6 to spare. With w = 100, icon 32, text
    // 40 and no drop-down, 100 > 84 holds and x = (100 - 40 - 32 - 6) / 2 = 11.
    layout.showsText = (m_flags & styleText) != 0 && w > textWidth + dropWidth + iconWidth + 12;
    const auto x = layout.showsText ? (w - textWidth - iconWidth - dropWidth - 6) / 2 : (w - iconWidth - dropWidth) / 2;
    layout.icon = {x, margin, iconWidth, iconHeight};
    return layout;
}

juce::Colour IconButton::iconColour(bool over, bool down) const
{
    const auto on = getToggleState();
    const auto base = findColour(on ? textColourOnId : textColourOffId);
    if (!isEnabled())
        return base.withMultipliedAlpha(0.5f);
    if ((m_flags & styleNoBackground) == 0)
        return base;
    if (on)
        return findColour(buttonOnColourId);
    // Pressed is tested before hover because JUCE reports a pressed button as hovered too.
    if (down)
        return base.darker(0.4f);
    if (over)
        return base.brighter(0.4f);
    return base;
}

void IconButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    if ((m_flags & styleNoBackground) == 0)
        getLookAndFeel().drawButtonBackground(g, *this,
                                              findColour(getToggleState() ? buttonOnColourId : buttonColourId),
                                              shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    const auto layout = computeLayout();
    if (layout.icon.isEmpty())
        return;

    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const auto dropWidth = static_cast<float>(layout.dropDown.getWidth());
    const auto iconBox = layout.icon;

    if (layout.showsText)
    {
        auto textColour = findColour(textColourOnId);
        if (!isEnabled())
            textColour = textColour.withAlpha(static_cast<juce::uint8>(0x80));
        const auto lineHeight = g.getCurrentFont().getHeight();
        g.setFont(m_textFont);
        g.setColour(textColour);
        // In the example of computeLayout the text starts at (100 + 32 + 6 - 40) / 2 = 49: the
        // icon's right edge at 43 plus the gap of 6.
        g.drawText(
            getButtonText(),
            juce::Rectangle<float>(
                (w - dropWidth + static_cast<float>(iconBox.getWidth()) + 6.0f - std::ceil(layout.textWidth)) / 2.0f,
                (h - static_cast<float>(iconBox.getHeight())) / 2.0f, layout.textWidth, lineHeight),
            juce::Justification::centredLeft, false);
    }

    const auto colour = iconColour(shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    if (m_image.isValid() && m_image.getHeight() > 0)
    {
        if (!g.getClipBounds().isEmpty())
            g.drawImageTransformed(
                m_image, juce::AffineTransform::scale(
                             static_cast<float>(iconBox.getWidth()) / static_cast<float>(m_image.getWidth()),
                             static_cast<float>(iconBox.getHeight()) / static_cast<float>(m_image.getHeight()))
                             .translated(iconBox.getPosition()));
    }
    else if (m_drawable != nullptr && m_drawable->getHeight() > 0)
    {
        if (colour == juce::Colour(0xff000000))
        {
            m_drawable->drawWithin(g, iconBox.toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }
        else
        {
            // Recolouring works by finding black, so it is done on a copy: changed in place, the
            // drawable would have no black left to replace when the state's colour changes.
            auto copy = m_drawable->createCopy();
            copy->replaceColour(juce::Colour(0xff000000), colour);
            copy->drawWithin(g, iconBox.toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }
    }
    else
    {
        setIconFontHeight(static_cast<float>(iconBox.getHeight()));
        g.setFont(m_iconFont);
        g.setColour(colour);
        g.drawText(m_iconText, iconBox, juce::Justification::centredTop, true);
    }

    if ((m_flags & styleDropDown) != 0)
    {
        setIconFontHeight(h * 0.5f);
        g.setFont(m_iconFont);
        // Dark red is nearly the orange's own hue: on an "on" face the caret takes the on-text colour.
        const auto onFace = getToggleState() && (m_flags & styleNoBackground) == 0;
        g.setColour(!isEnabled() ? colour : onFace ? findColour(textColourOnId) : juce::Colour(0xff8b0000));
        g.drawText(juce::String(FontAwesomeIcons::CARET_DOWN), layout.dropDown, juce::Justification::centredLeft,
                   false);
    }
}

bool IconButton::isInDropDownZone(float x) const
{
    // Halves the height as computeLayout does: at 100 by 32 the caret's box starts at 84, and an x
    // above 84 counts.
    return (m_flags & styleDropDown) != 0 && x > static_cast<float>(getWidth() - getHeight() / 2);
}

void IconButton::mouseDown(juce::MouseEvent const& e)
{
    // A press handed to the listener doesn't reach the base class, so it doesn't put the button
    // into its pressed state.
    if (isEnabled() && m_dropDownListener != nullptr && isInDropDownZone(e.position.x))
    {
        m_dropDownListener->dropDownButtonClicked(this);
        return;
    }
    juce::Button::mouseDown(e);
}

void IconButton::mouseUp(juce::MouseEvent const& e)
{
    // A press that began in the drop-down zone never clicks, wherever it ends.
    if (isInDropDownZone(static_cast<float>(e.getMouseDownPosition().x)))
        return;
    juce::Button::mouseUp(e);
}

} // namespace velmor::ui
