#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{

/** The look-and-feel base of the program's themes: the operations its own panels need beyond the
    framework's. Components reach them by casting their look-and-feel and skip the step when the cast
    fails. */
class BaseTheme : public juce::LookAndFeel_V3
{
public:
    /** The theme palette; other users of the program's colour ids start at 0x2001100. */
    enum ColourIds
    {
        controlColourId = 0x2001000,
        controlTextColourId = 0x2001001,
        highlightColourId = 0x2001002,
        backgroundColourId = 0x2001003,
        displayBackgroundColourId = 0x2001004,
        levelHighColourId = 0x2001005,
        levelOverColourId = 0x2001006,
        levelNormalColourId = 0x2001007
    };

    /** Fills (0, 0, width, height) with the page background behind the program's panels. */
    virtual void paintBackground(juce::Graphics&, int width, int height) = 0;
    /** Draws the header strip of a processor panel; the subtitle, when given, ends at titleRight. */
    virtual void paintHeaderBackground(juce::Graphics&, int width, int height, int titleRight,
                                       juce::String const& title, juce::String const& subtitle,
                                       juce::Colour const& markerColour) = 0;
    /** Colour of panels' inner shadows; alpha 0 means no shadow. */
    virtual juce::Colour getShadowColour() { return juce::Colour(0x00000000); }
    virtual float getTitleWidth(juce::String const&) = 0;
    /** Factor applied to every font height the theme chooses. */
    virtual float getFontScaling() { return 1.0f; }
    virtual float getDefaultCurveThickness() = 0;
    virtual void getActiveBandCurveColours(juce::Colour base, juce::Colour& line, juce::Colour& fill) = 0;

    /** A widget's colour for its state: saturation x1.3 with focus (x0.9 without), then contrasting
        by 0.2 when pressed or 0.15 when under the mouse. */
    static juce::Colour stateColour(juce::Colour base, bool focused, bool pressed, bool over);
    /** The raised look: a vertical gradient from (0, y1) to (0, y2), brighter at the top; the factor
        follows y2 so that taller faces get more contrast, up to 1.2. */
    static juce::ColourGradient shadeGradient(juce::Colour base, float y1, float y2);

    /** The contrast ratio of two opaque colours, from 1 (equal) to 21 (black on white), from
        their relative luminances; text wants at least 4.5, icons and control outlines 3. */
    static double contrastRatio(juce::Colour a, juce::Colour b);
    static double relativeLuminance(juce::Colour colour);
};

} // namespace velmor::ui
