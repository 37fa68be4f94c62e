#pragma once

#include "gui/themes/BaseTheme.h"

#include <memory>

namespace velmor::ui
{

/** The light look of the about box: a brushed-steel page, a white header strip with a wave
    picture, glass-like button faces, engraved tracks and tick boxes, chocolate accents. Text uses
    the system's fonts. Whatever it does not draw itself is the framework's V3 look. */
class SteelTheme : public BaseTheme
{
public:
    SteelTheme();
    ~SteelTheme() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, juce::Colour const& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isMouseOverButton, bool isButtonDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                     bool isMouseOverButton, bool isButtonDown) override;
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                               juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawGroupComponentOutline(juce::Graphics&, int width, int height, juce::String const& text,
                                   juce::Justification const&, juce::GroupComponent&) override;

    void paintBackground(juce::Graphics&, int width, int height) override;
    void paintHeaderBackground(juce::Graphics&, int width, int height, int titleRight, juce::String const& title,
                               juce::String const& subtitle, juce::Colour const& markerColour) override;
    float getTitleWidth(juce::String const& title) override { return m_titleFont.getStringWidthFloat(title); }
    float getDefaultCurveThickness() override { return 1.0f; }
    void getActiveBandCurveColours(juce::Colour base, juce::Colour& line, juce::Colour& fill) override;

    /** A raised glass face with a gloss; nothing when the outline is as thick as the face. */
    static void drawGlassRect(juce::Graphics&, float x, float y, float w, float h, float cornerSize,
                              juce::Colour const& colour, float outlineThickness);
    /** A recessed face, strongest at the top-left. */
    static void drawEngravedRect(juce::Graphics&, float x, float y, float w, float h, float cornerSize,
                                 juce::Colour colour, float outlineThickness);
    static void drawEngravedEllipse(juce::Graphics&, float x, float y, float w, float h, juce::Colour colour,
                                    float outlineThickness);

    juce::Image const& getBackgroundImage() const { return m_backgroundImage; }
    juce::Font const& getTitleFont() const { return m_titleFont; }

    /** The 350 x 350 brushed-steel tile, made once from a fixed seed. */
    static juce::Image makeSteelTexture();

private:
    float m_baseFontHeight = 14.0f;
    juce::Font m_titleFont;
    juce::Image m_backgroundImage;
    std::unique_ptr<juce::Drawable> m_headerDrawable;
};

} // namespace velmor::ui
