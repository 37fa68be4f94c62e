#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::ui
{

/** The standard tool button: an icon (an icon-font glyph, a drawable or an image), optionally followed
    by the button text, optionally with a drop-down zone at its right end that reports presses apart
    from clicks. */
class IconButton : public juce::TextButton
{
public:
    enum Style
    {
        styleIcon = 1,         ///< set by the constructor
        styleText = 2,         ///< the text follows the icon when it fits
        styleNoBackground = 4, ///< no background; the icon's colour shows the state
        styleDropDown = 8      ///< the right part, half the height wide, is a drop-down zone
    };

    /** Receives presses in the drop-down zone, which never click the button. */
    class DropDownListener
    {
    public:
        virtual ~DropDownListener() = default;
        virtual void dropDownButtonClicked(juce::Button*) = 0;
    };

    IconButton(juce::String const& name, juce::String const& tooltip);
    ~IconButton() override;

    void setIconText(juce::String const&);
    juce::String const& getIconText() const { return m_iconText; }
    void setIconDrawable(std::unique_ptr<juce::Drawable>);
    void setIconImage(juce::Image const&);
    void setFlags(int flags) { m_flags = flags; }
    int getFlags() const { return m_flags; }
    void setMarginRatio(float ratio) { m_marginRatio = ratio; }
    void setDropDownListener(DropDownListener* listener) { m_dropDownListener = listener; }

    /** Where the parts of the button go at its current size. */
    struct Layout
    {
        juce::Rectangle<int> icon;     ///< empty when there is nothing to draw but the background
        juce::Rectangle<int> dropDown; ///< empty without styleDropDown
        bool showsText = false;
        float textWidth = 0.0f;
    };
    Layout computeLayout();

    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void mouseDown(juce::MouseEvent const&) override;
    void mouseUp(juce::MouseEvent const&) override;

private:
    juce::Font m_iconFont;
    juce::Font m_textFont;
    float m_marginRatio = 0.25f;
    juce::Image m_image;
    std::unique_ptr<juce::Drawable> m_drawable;
    juce::String m_iconText;
    int m_flags = styleIcon;
    DropDownListener* m_dropDownListener = nullptr;

    bool isInDropDownZone(float x) const;
    void setIconFontHeight(float height);
    juce::Colour iconColour(bool over, bool down) const;
};

} // namespace velmor::ui
