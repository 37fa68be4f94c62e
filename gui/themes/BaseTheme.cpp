/*
 * Derives widget colours from a base colour and measures how well two colours read against each
 * other. The functions keep no state; contrastRatio rests on relativeLuminance, which ignores
 * alpha.
 */
#include "gui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui
{

juce::Colour BaseTheme::stateColour(juce::Colour base, bool focused, bool pressed, bool over)
{
    auto colour = base.withMultipliedSaturation(focused ? 1.3f : 0.9f);
    if (pressed)
        return colour.contrasting(0.2f);
    // A tenth was barely visible (about 1.25:1); pressing stays the stronger step.
    if (over)
        return colour.contrasting(0.15f);
    return colour;
}

juce::ColourGradient BaseTheme::shadeGradient(juce::Colour base, float y1, float y2)
{
    // With y2 = 16 the factor is 1.1, so the top has 1.1 times the base brightness and the bottom
    // about 0.91 times; from y2 = 32 on it stays at 1.2.
    const auto factor = std::min(1.0f + y2 / 160.0f, 1.2f);
    return juce::ColourGradient(base.withMultipliedBrightness(factor), 0.0f, y1,
                                base.withMultipliedBrightness(1.0f / factor), 0.0f, y2, false);
}

double BaseTheme::relativeLuminance(juce::Colour colour)
{
    const auto linear = [](juce::uint8 component)
    {
        const double c = component / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.getRed()) + 0.7152 * linear(colour.getGreen()) + 0.0722 * linear(colour.getBlue());
}

double BaseTheme::contrastRatio(juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace velmor::ui
