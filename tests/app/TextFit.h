#pragma once

// Finds text that a window draws cut off or on top of other text: every showing label, text
// button, toggle button and group title is laid out as the dark theme draws it, and the text is
// reported when the layout had to drop characters (the ellipsis), when it runs outside what its
// ancestors show, or when its ink meets the ink of another text.
#include "gui/themes/DarkTheme.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace textFit
{
struct PlacedText
{
    juce::Component* owner = nullptr;
    juce::String text;
    bool cut = false;
    juce::Rectangle<float> ink; // in the root's coordinates
};

inline juce::String nonBlank(const juce::String& s)
{
    return s.removeCharacters(" \t\r\n");
}

/** Lays the text out as drawFittedText does and tells whether characters were dropped. */
inline bool layOut(const juce::String& text, const juce::Font& font, juce::Rectangle<int> area,
                   juce::Justification justification, int maxLines, float minimumScale, juce::GlyphArrangement& glyphs)
{
    glyphs.addFittedText(font, text, static_cast<float>(area.getX()), static_cast<float>(area.getY()),
                         static_cast<float>(area.getWidth()), static_cast<float>(area.getHeight()), justification,
                         maxLines, minimumScale);
    juce::String drawn;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        drawn += juce::String::charToString(glyphs.getGlyph(i).getCharacter());
    return nonBlank(drawn) != nonBlank(text);
}

/** The text of c as the theme draws it, in c's coordinates; false when c draws no text. */
inline bool textOf(juce::Component& c, juce::GlyphArrangement& glyphs, juce::String& text, bool& cut)
{
    auto& lf = c.getLookAndFeel();
    if (auto* icon = dynamic_cast<velmor::ui::IconButton*>(&c))
    {
        // The button shows its text beside the icon only when it fits (IconButton::paintButton).
        const auto layout = icon->computeLayout();
        text = icon->getButtonText();
        if (!layout.showsText || text.isEmpty())
            return false;
        const auto w = static_cast<float>(icon->getWidth()), h = static_cast<float>(icon->getHeight());
        const auto x = (w - static_cast<float>(layout.dropDown.getWidth()) +
                        static_cast<float>(layout.icon.getWidth()) + 6.0f - std::ceil(layout.textWidth)) /
                       2.0f;
        const auto y = (h - static_cast<float>(layout.icon.getHeight())) / 2.0f;
        const juce::Font font(0.8f * static_cast<float>(layout.icon.getHeight()));
        glyphs.addLineOfText(font, text, x, y + font.getAscent());
        cut = false;
        return true;
    }
    if (auto* label = dynamic_cast<juce::Label*>(&c))
    {
        text = label->getText();
        if (text.isEmpty() || label->isBeingEdited())
            return false;
        const auto font = lf.getLabelFont(*label);
        const auto area = lf.getLabelBorderSize(*label).subtractedFrom(label->getLocalBounds());
        const int lines = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
        cut = layOut(text, font, area, label->getJustificationType(), lines, 1.0f, glyphs);
        return true;
    }
    if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&c))
    {
        text = toggle->getButtonText();
        if (text.isEmpty())
            return false;
        // DarkTheme::drawToggleButton: the tick box, then the text in at most 14 px.
        const auto h = static_cast<float>(toggle->getHeight());
        auto* theme = dynamic_cast<velmor::ui::BaseTheme*>(&lf);
        const float size = std::min(0.75f * h, 14.0f * (theme != nullptr ? theme->getFontScaling() : 1.0f));
        const int x = static_cast<int>(1.2f * size) + 7;
        cut = layOut(text, juce::Font(size), {x, 0, std::max(0, toggle->getWidth() - x - 2), toggle->getHeight()},
                     juce::Justification::centredLeft, 10, 0.7f, glyphs);
        return true;
    }
    if (auto* button = dynamic_cast<juce::TextButton*>(&c))
    {
        text = button->getButtonText();
        if (text.isEmpty())
            return false;
        // LookAndFeel_V2::drawButtonText, which the themes keep.
        const auto font = lf.getTextButtonFont(*button, button->getHeight());
        const int yIndent = std::min(4, button->proportionOfHeight(0.3f));
        const int corner = std::min(button->getHeight(), button->getWidth()) / 2;
        const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
        const int left = std::min(fontHeight, 2 + corner / (button->isConnectedOnLeft() ? 4 : 2));
        const int right = std::min(fontHeight, 2 + corner / (button->isConnectedOnRight() ? 4 : 2));
        cut = layOut(text, font, {left, yIndent, button->getWidth() - left - right, button->getHeight() - 2 * yIndent},
                     juce::Justification::centred, 2, 0.7f, glyphs);
        return true;
    }
    if (auto* group = dynamic_cast<juce::GroupComponent*>(&c))
    {
        text = group->getText();
        if (text.isEmpty())
            return false;
        // DarkTheme::drawGroupComponentOutline: the title on a tab as wide as the text.
        auto* theme = dynamic_cast<velmor::ui::BaseTheme*>(&lf);
        const juce::Font font(14.0f * (theme != nullptr ? theme->getFontScaling() : 1.0f), juce::Font::bold);
        glyphs.addLineOfText(font, text, 12.0f, font.getAscent() + 6.0f);
        cut = font.getStringWidthFloat(text) + 24.0f > static_cast<float>(group->getWidth());
        return true;
    }
    return false;
}

/** Everything root shows as text; hidden components and what lies in scrolled views' hidden
    parts are left out. */
inline void collect(juce::Component& root, juce::Component& c, juce::Rectangle<int> shown, bool scrolled,
                    std::vector<PlacedText>& out)
{
    if (&c != &root && !c.isVisible())
        return;
    const auto bounds = root.getLocalArea(&c, c.getLocalBounds());
    const auto visible = shown.getIntersection(bounds);
    juce::GlyphArrangement glyphs;
    PlacedText placed;
    if (textOf(c, glyphs, placed.text, placed.cut))
    {
        placed.owner = &c;
        // The ink of the glyphs, not their line boxes: stacked lines touch, their letters do not.
        juce::Path ink;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            glyphs.getGlyph(i).createPath(ink);
        placed.ink = root.getLocalArea(&c, ink.getBounds().getSmallestIntegerContainer()).toFloat().reduced(1.0f);
        const bool hiddenWhole = !placed.ink.intersects(shown.toFloat());
        if (!(scrolled && hiddenWhole))
        {
            // Text running past an ancestor's edge is cut there, whatever the layout said.
            if (!visible.toFloat().contains(placed.ink))
                placed.cut = true;
            out.push_back(placed);
        }
    }
    const bool inView = scrolled || dynamic_cast<juce::Viewport*>(&c) != nullptr;
    for (auto* child : c.getChildren())
        collect(root, *child, visible, inView, out);
}

/** Every text root shows. */
inline juce::StringArray shownTexts(juce::Component& root)
{
    std::vector<PlacedText> texts;
    collect(root, root, root.getLocalBounds(), false, texts);
    juce::StringArray shown;
    for (const auto& t : texts)
        shown.add(t.text);
    return shown;
}

/** A line per text that is cut or overlaps another; empty when every text fits. */
inline std::vector<std::string> problems(juce::Component& root)
{
    std::vector<PlacedText> texts;
    collect(root, root, root.getLocalBounds(), false, texts);
    std::vector<std::string> found;
    const auto describe = [](const PlacedText& t)
    { return "\"" + t.text.toStdString() + "\" (" + t.owner->getName().toStdString() + ")"; };
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        if (texts[i].cut)
            found.push_back("cut: " + describe(texts[i]));
        for (std::size_t j = i + 1; j < texts.size(); ++j)
        {
            auto* a = texts[i].owner;
            auto* b = texts[j].owner;
            if (a->isParentOf(b) || b->isParentOf(a))
                continue;
            if (texts[i].ink.intersects(texts[j].ink))
                found.push_back("overlapping: " + describe(texts[i]) + " and " + describe(texts[j]));
        }
    }
    return found;
}
} // namespace textFit
