/*
 * Gives JUCE widgets and the program's own panels one shared dark look. Widgets ask for fonts and
 * sizes while they lay themselves out and call the matching draw methods when they paint, so a
 * size answered here has to agree with what is drawn for it. The inline getters answer with
 * constants or straight from members. The fonts and the cached background rows are state shared
 * between calls, so one theme object belongs on the message thread, where JUCE paints.
 */
#pragma once

#include "gui/themes/BaseTheme.h"

#include <utility>
#include <vector>

namespace velmor::ui
{

/** The application's default look: a dark palette, Roboto for text, the icon font for small
    pictograms. Its colour table is set once, in the constructor. */
class DarkTheme : public BaseTheme
{
public:
    DarkTheme();
    ~DarkTheme() override;

    // JUCE asks the default LookAndFeel for this when a font needs its typeface, and caches the
    // answer by name and style. The result should therefore depend on nothing else about the font.
    juce::Typeface::Ptr getTypefaceForFont(juce::Font const&) override;

    // Theme operations
    void paintBackground(juce::Graphics&, int width, int height) override;
    void paintHeaderBackground(juce::Graphics&, int width, int height, int titleRight, juce::String const& title,
                               juce::String const& subtitle, juce::Colour const& markerColour) override;
    // Black at alpha 0x32, which is 50 of 255, or about a fifth opaque.
    juce::Colour getShadowColour() override { return juce::Colour(0x32000000); }
    // Measures in the unscaled m_titleFont: m_fontScaling is not applied here. Code that places
    // something beside the title relies on the title being painted in this same font.
    float getTitleWidth(juce::String const& text) override { return m_titleFont.getStringWidthFloat(text); }
    float getFontScaling() override { return m_fontScaling; }
    float getDefaultCurveThickness() override { return 1.5f; }
    // The results come back through line and fill, so the caller needs two colours of its own to
    // pass in.
    void getActiveBandCurveColours(juce::Colour base, juce::Colour& line, juce::Colour& fill) override;

    // Buttons, toggles, tick boxes, progress bars, combo boxes, labels
    void drawButtonBackground(juce::Graphics&, juce::Button&, juce::Colour const& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isMouseOverButton, bool isButtonDown) override;
    // Takes a plain Component, not a button, so an implementation has to cast before it can ask
    // for button-specific state.
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                     bool isMouseOverButton, bool isButtonDown) override;
    // JUCE passes a progress outside 0 to 1 when the amount done is unknown, so the value must not
    // be used as a width unchecked.
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         juce::String const& textToShow) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;
    /** The framework's alert box, with its icon wholly inside the box instead of cut by its edges. */
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, juce::Rectangle<int> const& textArea,
                      juce::TextLayout&) override;

    // Sliders and scroll bars
    int getSliderThumbRadius(juce::Slider&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                               juce::Slider&) override;
    // The position is a proportion from 0 to 1, unlike the linear sliders' pixel positions. Angles
    // are in radians, clockwise from twelve o'clock.
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    // With true, a JUCE scroll bar gives up room at both ends for its arrow buttons, which
    // drawScrollbarButton then paints.
    bool areScrollbarButtonsVisible() override { return true; }
    int getDefaultScrollbarWidth() override { return 20; }
    // Thumb start and size are pixels along the bar's long axis. The size can be 0 when there is
    // no thumb to show.
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    // Directions run clockwise: 0 is up, 1 right, 2 down and 3 left.
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height, int buttonDirection,
                             bool isScrollbarVertical, bool isMouseOverButton, bool isButtonDown) override;

    // Menus, window title bars, groups, tables, toolbars
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int itemIndex, juce::String const& itemText) override;
    // Used by a document window whose menu bar was set without a height of its own.
    int getDefaultMenuBarHeight() override { return 24; }
    void drawMenuBarItem(juce::Graphics&, int width, int height, int itemIndex, juce::String const& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;
    // The icon is null when the window has none. titleSpaceX and titleSpaceW describe the room
    // left free by the title bar buttons.
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, juce::Image const* icon, bool drawTitleTextOnLeft) override;
    // The window takes ownership of the returned button, so each call has to create a new one.
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void drawGroupComponentOutline(juce::Graphics&, int width, int height, juce::String const& text,
                                   juce::Justification const&, juce::GroupComponent&) override;
    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    // columnFlags is a bit set of TableHeaderComponent's column properties, including the two sort
    // directions, so test single bits instead of comparing the whole value.
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, juce::String const& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;
    void paintToolbarBackground(juce::Graphics&, int width, int height, juce::Toolbar&) override;

private:
    float m_baseFontHeight = 14.0f;
    float m_fontScaling = 1.0f;
    juce::Font m_titleFont;
    juce::Path m_headerTagPath;
    // The page background's rows for the last height and colour: runs of (first row, colour).
    int m_backgroundHeight = -1;
    juce::Colour m_backgroundBase;
    // A run lasts until the next entry's first row: (0, A), (3, B) means rows 0 to 2 in A and row
    // 3 onwards in B.
    std::vector<std::pair<int, juce::Colour>> m_backgroundRows;

    juce::Font scaledFont(float height, int style = juce::Font::plain) const;
    void setColourTable();
};

} // namespace velmor::ui
