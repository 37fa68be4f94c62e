/*
 * Paints a stretched picture, a dark text band and a hover frame, with the pressed and disabled
 * looks applied to picture and band as one and lifted again before the frame.
 */
#include "gui/widgets/TileButton.h"

namespace velmor::ui
{

TileButton::TileButton(juce::String const& name, juce::String const& tooltip) : juce::TextButton(name, tooltip) {}

void TileButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const auto disabled = !isEnabled();
    // One layer fades picture, band and text together; faded singly, the picture would show
    // through the band more. Either branch opens a state that its counterpart below has to close.
    if (disabled)
        g.beginTransparencyLayer(0.5f);
    else
        g.saveState();

    // Shrinks about the centre: a tile 200 pixels wide loses 1 pixel on each side.
    if (shouldDrawButtonAsDown)
        g.addTransform(juce::AffineTransform::scale(0.99f, 0.99f, w / 2.0f, h / 2.0f));

    if (m_image.isValid() && !g.getClipBounds().isEmpty())
        g.drawImageTransformed(m_image, juce::AffineTransform::scale(w / static_cast<float>(m_image.getWidth()),
                                                                     h / static_cast<float>(m_image.getHeight())));

    const juce::Rectangle<int> band(0, getHeight() - 36, getWidth(), 36);
    g.setColour(juce::Colour(0xcc000000));
    g.fillRect(band);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    g.drawFittedText(getButtonText(), band, juce::Justification::centred, 2, 0.0f);

    if (disabled)
        g.endTransparencyLayer();
    else
        g.restoreState();

    if (shouldDrawButtonAsHighlighted)
    {
        g.setColour(juce::Colour(0x80ffffff));
        g.drawRect(juce::Rectangle<float>(0.0f, 0.0f, w, h), 2.0f);
    }
}

} // namespace velmor::ui
