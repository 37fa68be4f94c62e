#include "wizard/pages/TilePictures.h"

#include "gui/themes/FontAwesome.h"

namespace
{
juce::Image draw(juce::int64 cacheKey, int width, int height, juce::CharPointer_UTF8 glyph, juce::Colour accent)
{
    if (auto cached = juce::ImageCache::getFromHashCode(cacheKey); cached.isValid())
        return cached;
    juce::Image image(juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g(image);
        g.setGradientFill(juce::ColourGradient(accent.darker(0.2f), 0.0f, 0.0f, accent.darker(1.6f), 0.0f,
                                               static_cast<float>(height), false));
        g.fillAll();
        g.setColour(juce::Colours::white.withAlpha(0.9f));
        g.setFont(juce::Font(FontAwesome_ptr).withHeight(static_cast<float>(height) * 0.6f));
        g.drawText(juce::String(glyph), 0, 0, width, height * 4 / 5, juce::Justification::centred, false);
    }
    juce::ImageCache::addImageToCache(image, cacheKey);
    return image;
}
} // namespace

namespace tilepictures
{
juce::Image recordPlayer()
{
    return draw(0x5a1e7001, 400, 267, FontAwesomeIcons::DOT_CIRCLE_O, juce::Colour(0xff8a5a2b));
}

juce::Image computer()
{
    return draw(0x5a1e7002, 400, 250, FontAwesomeIcons::DESKTOP, juce::Colour(0xff2b5f8a));
}

juce::Image cdBurner()
{
    return draw(0x5a1e7003, 400, 267, FontAwesomeIcons::DOT_CIRCLE_O, juce::Colour(0xff6a6f7a));
}
} // namespace tilepictures
