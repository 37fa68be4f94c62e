/*
 * Checks which typeface the dark theme picks for a font request. One test asks the theme directly
 * with pairs of name and style and reads back the answer; the other compares text widths with
 * those of Roboto files loaded from disk, so a wrong weight or a fallback font shows up as a
 * different width.
 */
#include "tests/gui/harness/GuiTestHarness.h"

namespace
{
// Debian's Roboto, which the program embeds; tests may read it, the program never does.
juce::Typeface::Ptr debianRoboto(const char* file)
{
    juce::MemoryBlock data;
    const juce::File path(juce::String("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/") + file);
    // A file that can't be read gives a null pointer, which the calling test asserts on before it
    // measures.
    if (!path.loadFileAsData(data))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
}

juce::Font withStyle(juce::String const& name, juce::String const& style)
{
    juce::Font font(name, 15.0f, juce::Font::plain);
    // The style goes in as free text because JUCE's style flags can't express names such as
    // Boldface or ExtraBold.
    font.setTypefaceStyle(style);
    return font;
}
} // namespace

TEST(DarkThemeTypeface, ChoosesRobotoByStyleAndName)
{
    struct Case
    {
        juce::String name;
        juce::String style;
        const char* expectedStyle; // of Roboto; nullptr: not Roboto
    };
    // JUCE's placeholder for the default sans-serif font, not the name of a real family.
    const auto sans = juce::Font::getDefaultSansSerifFontName();
    const Case cases[] = {
        {sans, "Regular", "Regular"},
        {sans, "Bold", "Bold"},
        {sans, "Bold Italic", "Bold"},
        {sans, "bold", "Bold"},
        {sans, "Boldface", "Regular"},  // "Bold" only inside a longer word
        {sans, "ExtraBold", "Regular"}, //
        {"Lucida Grande", "Regular", "Regular"},
        {"Lucida Grande", "Bold", "Bold"},
        {"Segoe UI", "Regular", "Regular"},
        {"Arial", "Bold", "Bold"},
        {"DejaVu Sans", "Regular", nullptr},
    };
    auto& theme = zelvane::test::theme();
    for (const auto& c : cases)
    {
        SCOPED_TRACE((c.name + " / " + c.style).toStdString());
        const auto typeface = theme.getTypefaceForFont(withStyle(c.name, c.style));
        ASSERT_NE(typeface, nullptr);
        if (c.expectedStyle == nullptr)
        {
            EXPECT_NE(typeface->getName(), "Roboto");
        }
        else
        {
            EXPECT_EQ(typeface->getName(), "Roboto");
            EXPECT_EQ(typeface->getStyle(), c.expectedStyle);
        }
    }
}

TEST(DarkThemeTypeface, TextIsMeasuredWithTheEmbeddedRoboto)
{
    const auto regular = debianRoboto("Roboto-Regular.ttf");
    const auto bold = debianRoboto("Roboto-Bold.ttf");
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(bold, nullptr);
    const juce::String text("Restoration 123");

    // A Font built from a typeface pointer uses that typeface without a lookup by name, but starts
    // at JUCE's default height, so it is set to 15 before the widths are compared.
    EXPECT_FLOAT_EQ(juce::Font(15.0f).getStringWidthFloat(text),
                    juce::Font(regular).withHeight(15.0f).getStringWidthFloat(text));
    EXPECT_FLOAT_EQ(juce::Font("Lucida Grande", 15.0f, juce::Font::plain).getStringWidthFloat(text),
                    juce::Font(regular).withHeight(15.0f).getStringWidthFloat(text));
    // The header title font: bold at 24.
    EXPECT_FLOAT_EQ(zelvane::test::theme().getTitleWidth(text),
                    juce::Font(bold).withHeight(24.0f).getStringWidthFloat(text));
}
