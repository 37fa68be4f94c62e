#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velmor::wizard
{

/** The pictures of the wizard's choice tiles: SVG drawings compiled into the program, rendered
    once at their natural size and kept in the image cache. */
namespace tilepictures
{
juce::Image recordPlayer();
juce::Image computer();
juce::Image cdBurner();
} // namespace tilepictures

} // namespace velmor::wizard
