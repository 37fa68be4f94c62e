#include "gui/themes/BaseTheme.h"

juce::Colour BaseTheme::stateColour(juce::Colour base, bool focused, bool pressed, bool over)
{
    auto colour = base.withMultipliedSaturation(focused ? 1.3f : 0.9f);
    if (pressed)
        return colour.contrasting(0.2f);
    if (over)
        return colour.contrasting(0.1f);
    return colour;
}

juce::ColourGradient BaseTheme::shadeGradient(juce::Colour base, float y1, float y2)
{
    const auto factor = std::min(1.0f + y2 / 160.0f, 1.2f);
    return juce::ColourGradient(base.withMultipliedBrightness(factor), 0.0f, y1,
                                base.withMultipliedBrightness(1.0f / factor), 0.0f, y2, false);
}
