// Every English text the sources hand to a translation function has a German translation that
// keeps the text's placeholders: the sources are read from the source tree, the German file
// through the program's own reader and the framework's table, as the running program sees it.
#include "app/translation/LocFile.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using velmor::app::LocFile;

namespace translationCoverageTest
{
namespace
{
/** The functions that translate a literal English text: the framework's, the library's and the
    files' local shorthands. */
const char* const markers[] = {"TRANS",          "tr",       "translate",        "translated",
                               "translatedText", "trFormat", "formatTranslated", "NEEDS_TRANS"};
/** Helpers that translate a literal they take after other arguments: the panels' captions. */
const char* const laterArgumentMarkers[] = {"addCaption"};

bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::size_t skipBlanks(const std::string& s, std::size_t i)
{
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) != 0)
        ++i;
    return i;
}

/** Reads the C++ string literal starting at the quote at i into text; returns the index after
    it, or npos when it does not close on its line. */
std::size_t readLiteral(const std::string& s, std::size_t i, std::string& text)
{
    for (++i; i < s.size() && s[i] != '\n'; ++i)
    {
        if (s[i] == '"')
            return i + 1;
        if (s[i] == '\\' && i + 1 < s.size())
        {
            const char c = s[++i];
            text += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        else
            text += s[i];
    }
    return std::string::npos;
}

/** The literal first arguments of the translation functions in a C++ source text, with
    adjacent literals joined as the compiler joins them. */
std::vector<std::string> translatedLiterals(const std::string& source)
{
    std::vector<std::string> found;
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        if (!isIdentifierChar(source[i]) || (i > 0 && isIdentifierChar(source[i - 1])))
            continue;
        std::size_t end = i;
        while (end < source.size() && isIdentifierChar(source[end]))
            ++end;
        const auto word = source.substr(i, end - i);
        i = end - 1;
        const bool first = std::find(std::begin(markers), std::end(markers), word) != std::end(markers);
        const bool later = std::find(std::begin(laterArgumentMarkers), std::end(laterArgumentMarkers), word) !=
                           std::end(laterArgumentMarkers);
        if (!first && !later)
            continue;
        auto at = skipBlanks(source, end);
        if (at >= source.size() || source[at] != '(')
            continue;
        at = skipBlanks(source, at + 1);
        // A later argument: the first literal before the call's closing parenthesis.
        for (int depth = 1; later && at < source.size() && source[at] != '"' && depth > 0; ++at)
            depth += source[at] == '(' ? 1 : source[at] == ')' ? -1 : 0;
        if (at >= source.size() || source[at] != '"')
            continue;
        std::string text;
        while (at < source.size() && source[at] == '"')
        {
            at = readLiteral(source, at, text);
            if (at == std::string::npos)
                break;
            at = skipBlanks(source, at);
        }
        if (at != std::string::npos)
            found.push_back(text);
    }
    return found;
}

/** The named and numbered placeholders of a text, with their counts: "#NAME#", "%name%", "%1"
    and printf conversions. */
std::map<std::string, int> placeholders(const std::string& text)
{
    static const std::regex pattern(R"(#[A-Z]+#|%[a-z]+%|%[0-9]|%[-+0-9.]*[dfsgx]|%%)");
    std::map<std::string, int> counts;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), last; it != last; ++it)
        ++counts[it->str()];
    return counts;
}

juce::File sourceTree()
{
    return juce::File(ZELVANE_SOURCE_RESOURCES_FOLDER).getParentDirectory();
}

/** Every English text of the program's sources, with the first file that translates it. */
std::map<std::string, juce::String> programTexts()
{
    std::map<std::string, juce::String> texts;
    const auto root = sourceTree();
    const juce::StringArray notProgram{"tests", "bench", "scripts", "cmake", "resources"};
    for (const auto& folder : root.findChildFiles(juce::File::findDirectories, false))
    {
        if (notProgram.contains(folder.getFileName()) || folder.getFileName().startsWith(".") ||
            folder.getChildFile("CMakeCache.txt").exists())
            continue;
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*.cpp;*.h"))
            for (const auto& text : translatedLiterals(file.loadFileAsString().toStdString()))
                texts.emplace(text, file.getRelativePathFrom(root));
    }
    return texts;
}
} // namespace

TEST(TranslationCoverage, FindsTheLiteralsOfTheTranslationFunctions)
{
    struct Case
    {
        const char* source;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {R"(label.setText(TRANS("Open"), no);)", {"Open"}},
        {R"(a = tr ( "Save as type:" ) + juce::translate("To");)", {"Save as type:", "To"}},
        {R"(x = localization::translate("The file ") + name;)", {"The file "}},
        {"t = translatedText(\"Long \"\n    \"text\", {{\"#N#\", n}});", {"Long text"}},
        {R"(t = translated("Say \"hi\"\n");)", {"Say \"hi\"\n"}},
        {R"(t = trFormat("%.1f dB", v); u = formatTranslated("%.2f oct.", w);)", {"%.1f dB", "%.2f oct."}},
        // Not translations: other functions, a variable, the helper's own definition.
        {R"(contr("x"); str("y"); tr(name); juce::String tr(const char* text);)", {}},
        {R"(r.translated(3, 4); TRANS(x);)", {}},
        // A caption helper takes its text after the control; one without a literal gives none.
        {R"(addCaption(m_snapMode, "Snap mode"); addCaption(m_box, name); f("x");)", {"Snap mode"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translatedLiterals(c.source), c.expected) << c.source;
}

TEST(TranslationCoverage, FindsThePlaceholdersOfATextWithTheirCounts)
{
    EXPECT_EQ(placeholders("Save #NAME# as #FILE#?"), (std::map<std::string, int>{{"#FILE#", 1}, {"#NAME#", 1}}));
    EXPECT_EQ(placeholders("%1 s lost at %2 s, %.1f%%"),
              (std::map<std::string, int>{{"%%", 1}, {"%.1f", 1}, {"%1", 1}, {"%2", 1}}));
    EXPECT_EQ(placeholders("Track %number%: %number%"), (std::map<std::string, int>{{"%number%", 2}}));
    EXPECT_TRUE(placeholders("100% (linked), no #names here, 0% steht, (% der Zeit)").empty());
}

TEST(TranslationCoverage, EveryProgramTextHasAGermanTranslationWithItsPlaceholders)
{
    const auto texts = programTexts();
    // The program translates several hundred texts; far fewer means the sources were not found.
    ASSERT_GT(texts.size(), 500u) << sourceTree().getFullPathName();

    std::string error;
    const auto file = juce::File(ZELVANE_SOURCE_RESOURCES_FOLDER).getChildFile("Zelvane_de.loc");
    const auto table = LocFile::readFile(file.getFullPathName().toStdString(), error);
    ASSERT_NE(table, nullptr) << error;
    EXPECT_EQ(table->language, "Deutsch");
    const auto strings = LocFile::createLocalisedStrings(*table);
    ASSERT_NE(strings, nullptr);

    const juce::String missing("\x01missing");
    std::vector<std::string> untranslated;
    for (const auto& [english, where] : texts)
    {
        const auto german = strings->translate(juce::String::fromUTF8(english.c_str()), missing);
        if (german == missing)
        {
            untranslated.push_back("\"" + english + "\" (" + where.toStdString() + ")");
            continue;
        }
        EXPECT_EQ(placeholders(german.toStdString()), placeholders(english)) << english << " => " << german;
    }
    std::string list;
    for (const auto& text : untranslated)
        list += "\n  " + text;
    EXPECT_TRUE(untranslated.empty()) << untranslated.size() << " texts have no German translation:" << list;
}
} // namespace translationCoverageTest
