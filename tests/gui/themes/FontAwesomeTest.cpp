/*
 * Checks the icon constants and the icon font against each other and against outside references.
 * The constants are reduced to code points and compared with the rules of the installed style
 * sheet and with a fixed list, then looked up as glyphs in the loaded typeface. The last test
 * draws one icon and inspects the pixels, which covers the way from constant to screen.
 */
#include "gui/themes/FontAwesome.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <map>
#include <regex>

using velmor::ui::FontAwesome_ptr;

namespace fontAwesomeTest
{
namespace
{
// Gives 0 unless the text is exactly one character long, so an empty or overlong constant fails
// the comparison with its expected code instead of passing on its first character.
juce::juce_wchar codePoint(juce::CharPointer_UTF8 glyph)
{
    const juce::String text(glyph);
    return text.length() == 1 ? text[0] : 0;
}

// Keyed by name, so the order of the table doesn't matter and two names for one glyph stay
// separate entries.
std::map<std::string, juce::juce_wchar> constants()
{
    std::map<std::string, juce::juce_wchar> result;
    for (const auto& entry : FontAwesomeIcons::all)
        result[entry.name] = codePoint(*entry.glyph);
    return result;
}
} // namespace

TEST(FontAwesome, ConstantsEqualDebiansStyleSheet)
{
    // An unreadable file loads as an empty string, so the assertion below stops the test before
    // parsing.
    juce::String css = juce::File("/usr/share/fonts-font-awesome/css/font-awesome.css").loadFileAsString();
    ASSERT_TRUE(css.isNotEmpty());

    // ".fa-a:before,\n.fa-b:before {\n  content: "\f0c1";\n}"
    const std::string text = css.toStdString();
    // Group 1 takes the whole selector list, line breaks included, and group 2 the hex digits. For
    // the rule above, group 1 holds both selectors and group 2 is f0c1, so A and B both map to
    // 0xf0c1.
    const std::regex rule(R"(((?:\.fa-[a-z0-9-]+:before,?\s*)+)\{\s*content:\s*"\\(f[0-9a-f]+)\";)");
    const std::regex selector(R"(\.fa-([a-z0-9-]+):before)");
    std::map<std::string, juce::juce_wchar> expected;
    // The default-constructed end serves both loops, since a regex iterator that runs out of
    // matches compares equal to it.
    for (std::sregex_iterator it(text.begin(), text.end(), rule), end; it != end; ++it)
    {
        const auto code = static_cast<juce::juce_wchar>(std::stoul((*it)[2].str(), nullptr, 16));
        // Kept in a named string because the inner iterator refers to its characters; a temporary
        // would be gone before the loop body ran.
        const auto selectors = (*it)[1].str();
        for (std::sregex_iterator s(selectors.begin(), selectors.end(), selector); s != end; ++s)
        {
            // Turns a selector into the spelling of a constant: arrow-down becomes ARROW_DOWN.
            // Names that start with a digit, such as 500px, are left out because a C++ identifier
            // can't begin with one.
            auto name = juce::String((*s)[1].str()).toUpperCase().replaceCharacter('-', '_');
            if (!juce::CharacterFunctions::isDigit(name[0]))
                expected[name.toStdString()] = code;
        }
    }
    // A lower bound on the parsed rules, so that a pattern that stops matching can't reduce the
    // comparison to a few entries or to two empty maps.
    EXPECT_GE(expected.size(), 508u);
    // Map equality works both ways: a missing constant, an extra one and a wrong code each fail.
    EXPECT_EQ(constants(), expected);
}

TEST(FontAwesome, GlyphsTheProgramDraws)
{
    // Literal codes, independent of the style sheet on disk. Some names are aliases and share a
    // code: CHAIN and LINK, REMOVE and TIMES, WARNING and EXCLAMATION_TRIANGLE.
    const std::pair<juce::CharPointer_UTF8, juce::juce_wchar> drawn[] = {
        {FontAwesomeIcons::AREA_CHART, 0xf1fe},
        {FontAwesomeIcons::ARROW_DOWN, 0xf063},
        {FontAwesomeIcons::ARROW_LEFT, 0xf060},
        {FontAwesomeIcons::ARROW_RIGHT, 0xf061},
        {FontAwesomeIcons::ARROW_UP, 0xf062},
        {FontAwesomeIcons::BAN, 0xf05e},
        {FontAwesomeIcons::CARET_DOWN, 0xf0d7},
        {FontAwesomeIcons::CARET_LEFT, 0xf0d9},
        {FontAwesomeIcons::CARET_RIGHT, 0xf0da},
        {FontAwesomeIcons::CARET_UP, 0xf0d8},
        {FontAwesomeIcons::CHAIN, 0xf0c1},
        {FontAwesomeIcons::CHEVRON_CIRCLE_LEFT, 0xf137},
        {FontAwesomeIcons::CHEVRON_CIRCLE_RIGHT, 0xf138},
        {FontAwesomeIcons::CHEVRON_DOWN, 0xf078},
        {FontAwesomeIcons::CHEVRON_LEFT, 0xf053},
        {FontAwesomeIcons::CHEVRON_RIGHT, 0xf054},
        {FontAwesomeIcons::CHEVRON_UP, 0xf077},
        {FontAwesomeIcons::CIRCLE_O_NOTCH, 0xf1ce},
        {FontAwesomeIcons::CLOCK_O, 0xf017},
        {FontAwesomeIcons::COFFEE, 0xf0f4},
        {FontAwesomeIcons::COG, 0xf013},
        {FontAwesomeIcons::COGS, 0xf085},
        {FontAwesomeIcons::COPY, 0xf0c5},
        {FontAwesomeIcons::CUT, 0xf0c4},
        {FontAwesomeIcons::EXCLAMATION_CIRCLE, 0xf06a},
        {FontAwesomeIcons::EYE, 0xf06e},
        {FontAwesomeIcons::FILE_AUDIO_O, 0xf1c7},
        {FontAwesomeIcons::FLAG, 0xf024},
        {FontAwesomeIcons::FOLDER, 0xf07b},
        {FontAwesomeIcons::HEADPHONES, 0xf025},
        {FontAwesomeIcons::INFO, 0xf129},
        {FontAwesomeIcons::LINK, 0xf0c1},
        {FontAwesomeIcons::LIST_OL, 0xf0cb},
        {FontAwesomeIcons::LOCK, 0xf023},
        {FontAwesomeIcons::MINUS, 0xf068},
        {FontAwesomeIcons::PASTE, 0xf0ea},
        {FontAwesomeIcons::PAUSE, 0xf04c},
        {FontAwesomeIcons::PLAY, 0xf04b},
        {FontAwesomeIcons::PLUG, 0xf1e6},
        {FontAwesomeIcons::PLUS, 0xf067},
        {FontAwesomeIcons::POWER_OFF, 0xf011},
        {FontAwesomeIcons::QUESTION, 0xf128},
        {FontAwesomeIcons::RANDOM, 0xf074},
        {FontAwesomeIcons::REFRESH, 0xf021},
        {FontAwesomeIcons::REMOVE, 0xf00d},
        {FontAwesomeIcons::SEARCH, 0xf002},
        {FontAwesomeIcons::SEARCH_MINUS, 0xf010},
        {FontAwesomeIcons::SEARCH_PLUS, 0xf00e},
        {FontAwesomeIcons::SQUARE_O, 0xf096},
        {FontAwesomeIcons::STOP, 0xf04d},
        {FontAwesomeIcons::TAG, 0xf02b},
        {FontAwesomeIcons::TRASH_O, 0xf014},
        {FontAwesomeIcons::WARNING, 0xf071},
        {FontAwesomeIcons::WRENCH, 0xf0ad},
        {FontAwesomeIcons::SNOWFLAKE_O, 0xf2dc},
        {FontAwesomeIcons::TIMES, 0xf00d},
        {FontAwesomeIcons::EXCLAMATION_TRIANGLE, 0xf071},
    };
    for (const auto& [glyph, code] : drawn)
        EXPECT_EQ(codePoint(glyph), code) << juce::String::toHexString(static_cast<int>(code));
}

TEST(FontAwesome, ConstantIsOneCharacterInThreeBytes)
{
    const juce::String caret(FontAwesomeIcons::CARET_DOWN);
    EXPECT_EQ(caret.length(), 1);
    EXPECT_EQ(caret[0], 0xf0d7);
    // The copy runs up to the terminating null, so comparing it checks the number of bytes as well
    // as their values.
    const std::string bytes(FontAwesomeIcons::CARET_DOWN.getAddress());
    // 0xf0d7 is 1111 000011 010111 in bits; with the UTF-8 prefixes 1110, 10 and 10 this gives ef,
    // 83 and 97.
    EXPECT_EQ(bytes, "\xef\x83\x97");
    EXPECT_EQ(juce::String(FontAwesomeIcons::CHAIN), juce::String(FontAwesomeIcons::LINK));
}

TEST(FontAwesome, TypefaceHoldsEveryGlyph)
{
    // Asserted, not expected, because the next line dereferences the pointer.
    ASSERT_NE(FontAwesome_ptr.get(), nullptr);
    EXPECT_EQ(FontAwesome_ptr->getName(), "FontAwesome");

    const auto font = juce::Font(FontAwesome_ptr).withHeight(16.0f);
    EXPECT_EQ(font.getTypefaceName(), "FontAwesome");
    for (const auto& entry : FontAwesomeIcons::all)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        font.getGlyphPositions(juce::String(*entry.glyph), glyphs, offsets);
        ASSERT_EQ(glyphs.size(), 1) << entry.name;
        EXPECT_GT(glyphs[0], 0) << entry.name << " has no glyph in the icon font";
    }
}

TEST(FontAwesome, PowerIconFitsA24PixelBox)
{
    const auto font = juce::Font(FontAwesome_ptr).withHeight(16.0f);
    const juce::String power(FontAwesomeIcons::POWER_OFF);
    const auto width = font.getStringWidthFloat(power);
    EXPECT_GT(width, 0.0f);
    EXPECT_LE(width, 24.0f);

    const auto image = zelvane::test::render(24, 24,
                                             [&](juce::Graphics& g)
                                             {
                                                 g.setColour(juce::Colours::white);
                                                 g.setFont(font);
                                                 g.drawText(power, 0, 0, 24, 24, juce::Justification::centred, false);
                                             });
    const auto drawn = zelvane::test::countPixels(image, {0, 0, 24, 24}, juce::Colours::white, 0);
    // A blank image would pass the edge checks below, so the test first makes sure that something
    // was drawn.
    EXPECT_GT(drawn, 20);
    // Nothing touches the edges: the glyph is not clipped.
    for (int i = 0; i < 24; ++i)
    {
        // The box is square, so one index walks all four edges, with 23 as the last row and
        // column.
        EXPECT_EQ(image.getPixelAt(i, 0).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(i, 23).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(0, i).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(23, i).getAlpha(), 0);
    }
}
} // namespace fontAwesomeTest
