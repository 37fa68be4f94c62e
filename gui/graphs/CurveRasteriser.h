#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velmor::audio
{

/** Drawing help for graphs whose curves run from left to right with one point per pixel column.
    A general path fill costs the software renderer a table of edges as tall as the area; a curve
    that is a function of x can be filled column by column as a few plain rectangles instead. */
class CurveRasteriser
{
public:
    /** Drops points that a straight chord passes within the tolerance (in pixels, measured
        vertically) of, where x only grows; steps and backward x are kept as they are. */
    static void simplify(juce::Array<juce::Point<float>>& points, float tolerance);

    /** Fills the area between the polyline and the horizontal line at baseY over the pixel
        columns 0 to width - 1, each column sampled at its centre and anti-aliased vertically.
        Returns false, drawing nothing, when x ever goes back: such a curve needs a path fill.
        When g draws untransformed into a software picture whose pixels are given, the whole
        pixels are blended straight into them, by the same arithmetic as g's but many at once. */
    static bool fillToBase(juce::Graphics& g, juce::Array<juce::Point<float>> const& points, float baseY, int width,
                           int height, juce::Colour colour, juce::Image::BitmapData* pixels = nullptr);

    /** Draws the polyline as a line of the given thickness, column by column: each pixel column
        covers the heights the line passes over it, widened by half the thickness above and below
        and anti-aliased vertically. Returns false, drawing nothing, when x ever goes back. With
        pixels given, they are blended straight into, as fillToBase does. */
    static bool strokeColumns(juce::Graphics& g, juce::Array<juce::Point<float>> const& points, float thickness,
                              int width, int height, juce::Colour colour, juce::Image::BitmapData* pixels = nullptr);

    /** Blends a colour over an area of RGB or ARGB pixels exactly as a software Graphics fills a
        rectangle with it; the area is clipped to the pixels. */
    static void blendRectangle(juce::Image::BitmapData& pixels, juce::Rectangle<int> area, juce::Colour colour);
};

} // namespace velmor::audio
