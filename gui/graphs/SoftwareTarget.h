#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velmor::audio
{

/** Copies the rows of an opaque RGB picture from pictureY on into area of the component g draws,
    within the software renderer's clip, giving the pixels the renderer's own copy gives: that copy
    goes pixel by pixel with strides read at run time, a large part of a full-screen frame. False,
    copying nothing, where the target is not a plain software picture with a rectangle clip, the
    drawing is transformed beyond a shift, or the current colour is not opaque; the caller then
    draws the picture itself. */
bool copyOpaqueToSoftwareTarget(juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area, int pictureY);

/** Draws the rows of an opaque RGB picture from pictureY on into area, unscaled: copied straight
    where copyOpaqueToSoftwareTarget can, drawn by the framework otherwise. Sets an opaque colour. */
void drawOpaquePicture(juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area, int pictureY);

} // namespace velmor::audio
