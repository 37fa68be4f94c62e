#pragma once

#include <juce_graphics/juce_graphics.h>

/** The pictures of the wizard's choice tiles, drawn once from the icon font and kept in the
    image cache. */
namespace tilepictures
{
juce::Image recordPlayer();
juce::Image computer();
juce::Image cdBurner();
} // namespace tilepictures
