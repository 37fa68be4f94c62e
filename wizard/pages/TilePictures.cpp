/*
 * Renders SVG data compiled into the program to bitmaps of a given size. Each picture has its own
 * fixed key in JUCE's image cache, and a cached bitmap is returned without drawing.
 */
#include "wizard/pages/TilePictures.h"

#include "ImageData.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::wizard
{

namespace
{
// The key alone identifies a picture: two pictures with the same key would show the same bitmap.
juce::Image draw(juce::int64 cacheKey, int width, int height, const char* svg, int svgSize)
{
    if (auto cached = juce::ImageCache::getFromHashCode(cacheKey); cached.isValid())
        return cached;
    // The bitmap starts transparent. Data that gives no drawable leaves it so, and it is cached
    // all the same.
    juce::Image image(juce::Image::ARGB, width, height, true);
    if (const auto drawable = juce::Drawable::createFromImageData(svg, static_cast<std::size_t>(svgSize)))
    {
        juce::Graphics g(image);
        drawable->drawWithin(g, image.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    juce::ImageCache::addImageToCache(image, cacheKey);
    return image;
}
} // namespace

namespace tilepictures
{
juce::Image recordPlayer()
{
    return draw(0x5a1e7001, 400, 267, ImageData::tilerecordplayer_svg, ImageData::tilerecordplayer_svgSize);
}

juce::Image computer()
{
    return draw(0x5a1e7002, 400, 250, ImageData::tilecomputer_svg, ImageData::tilecomputer_svgSize);
}

juce::Image cdBurner()
{
    return draw(0x5a1e7003, 400, 267, ImageData::tilecdburner_svg, ImageData::tilecdburner_svgSize);
}
} // namespace tilepictures

} // namespace velmor::wizard
