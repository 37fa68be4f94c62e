#pragma once

#include <juce_core/juce_core.h>

/** Colours of the program's palette that are the same in every theme. */
namespace palette
{
/** Every theme's highlight (BaseTheme::highlightColourId), which panels also draw what they single
    out in: the curve a processor applies, the tap or band in focus, a threshold. */
constexpr juce::uint32 highlight = 0xffeeac18;
} // namespace palette
