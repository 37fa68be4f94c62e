/*
 * Feeds translation files held in memory to LocFile::read and checks what comes back. Damaged
 * bytes must give no table and a reason, while lines that merely cannot be used are dropped and
 * the rest still yields a table. The last test carries a table on into juce::LocalisedStrings, so
 * text passes through two steps, bytes to pairs and pairs to framework mappings. The tests share
 * no state and can run in any order.
 */
#include "app/translation/LocFile.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

using velmor::app::LocFile;

namespace
{
// Passes the length along with the pointer, so a NUL inside the text reaches the reader instead of
// ending it.
std::unique_ptr<LocFile::Table> readText(const std::string& text, std::string& error)
{
    return LocFile::read(text.data(), text.size(), error);
}

struct Damaged
{
    const char* what;
    std::string bytes;
};

TEST(LocFile, RefusesDamagedFilesWithAReason)
{
    // The NUL case needs its explicit length: 20 counts the NUL as the last byte, where a plain
    // literal would stop before it. Its literal is split because \x96 would otherwise swallow the
    // two f's as hex digits. E2 82 lacks its third byte, C0 AF spells "/" in two bytes, ED A0 80
    // would be U+D800 and F4 90 80 80 U+110000.
    const std::vector<Damaged> damaged{
        {"a NUL byte", std::string("\"Open\" = \"\xc3\x96"
                                   "ffnen\"\n\0\n",
                                   20)},
        {"a lone continuation byte", "\"Open\" = \"\x80\"\n"},
        {"a sequence cut at the end", "\"Open\" = \"x\"\n\xe2\x82"},
        {"an overlong slash", "\"a\xc0\xaf\" = \"b\"\n"},
        {"a surrogate", "\"a\xed\xa0\x80\" = \"b\"\n"},
        {"beyond U+10FFFF", "\"a\xf4\x90\x80\x80\" = \"b\"\n"},
        {"Latin-1 text", "\"M\xfc"
                         "ller\" = \"M\xfc"
                         "ller\"\n"},
        {"too large", std::string(LocFile::maxBytes + 1, ' ')},
    };
    for (const auto& file : damaged)
    {
        // Fresh for each case, so a reason left by an earlier one cannot satisfy the check below.
        std::string error;
        EXPECT_EQ(readText(file.bytes, error), nullptr) << file.what;
        EXPECT_FALSE(error.empty()) << file.what;
    }
}

TEST(LocFile, ReadsTheLinesOfTheFormat)
{
    struct Case
    {
        const char* what;
        std::string line;
        // The exact pairs expected, in order. Empty means the line is dropped although reading
        // succeeds.
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // The format cases guard printf arguments: "% s" is a string conversion with a space flag, so
    // it would take the number passed for "%d" as a pointer. The plain texts are the opposite
    // trap: "% of" contains "% o" and "%number%" contains "%n", yet neither source counts as a
    // format.
    const std::vector<Case> cases{
        {"a plain pair", "\"Open\" = \"Öffnen\"", {{"Open", "Öffnen"}}},
        {"blanks around and no blanks", "  \"Open\"=\"Öffnen\"  ", {{"Open", "Öffnen"}}},
        {"escaped quotes, tab and newline",
         R"("Say \"hi\"\tnow\n" = "Sag \"hallo\"")",
         {{"Say \"hi\"\tnow\n", "Sag \"hallo\""}}},
        {"a source without its closing quote", "\"Open = \"Öffnen", {}},
        {"a translation without its closing quote", "\"Open\" = \"Öffnen and more", {{"Open", "Öffnen and more"}}},
        {"an empty source", "\"\" = \"Leer\"", {}},
        {"an empty translation", "\"Open\" = \"\"", {}},
        {"no equals sign", "\"Open\" \"Öffnen\"", {}},
        {"a comment", "// \"Open\" = \"Öffnen\"", {}},
        {"a later pair replaces", "\"Open\" = \"Auf\"\n\"Open\" = \"Öffnen\"", {{"Open", "Öffnen"}}},
        {"sources keep their case",
         "\"Open\" = \"Öffnen\"\n\"open\" = \"öffnen\"",
         {{"Open", "Öffnen"}, {"open", "öffnen"}}},
        {"CR LF and a byte order mark", "\xef\xbb\xbf\"A\" = \"B\"\r\n\"C\" = \"D\"\r\n", {{"A", "B"}, {"C", "D"}}},
        // A format's translation reads the arguments its source reads, or it is not used.
        {"a format kept", "\"%.2f oct.\" = \"%.2f Okt.\"", {{"%.2f oct.", "%.2f Okt."}}},
        {"a format with a literal percent", "\"%.1f %%/oct.\" = \"%.1f %%/Okt.\"", {{"%.1f %%/oct.", "%.1f %%/Okt."}}},
        {"strings for a number", "\"%.2f oct.\" = \"%s%s%s%s%s%s\"", {}},
        {"a second number", "\"%.2f oct.\" = \"%.2f von %.2f\"", {}},
        {"a number turned integer", "\"%.1f Hz\" = \"%d Hz\"", {}},
        {"a width from the arguments", "\"%.1f Hz\" = \"%*.1f Hz\"", {}},
        {"a dangling percent", "\"%.1f Hz\" = \"%.1f Hz %\"", {}},
        {"arguments by position", "\"%d of %s\" = \"%2$d von %1$s\"", {}},
        {"a space flag", "\"%d items\" = \"% s Dinge\"", {}},
        {"a bad later pair keeps the earlier", "\"%d s\" = \"%d s\"\n\"%d s\" = \"%n s\"", {{"%d s", "%d s"}}},
        // Plain texts with percent signs are not formats: their translations are free.
        {"a share in words",
         "\"Decay (% of reverb time)\" = \"Abklingen (% der Nachhallzeit)\"",
         {{"Decay (% of reverb time)", "Abklingen (% der Nachhallzeit)"}}},
        {"placeholders",
         "\"Track %number% has no audio.\" = \"Titel %number% enthält kein Audio.\"",
         {{"Track %number% has no audio.", "Titel %number% enthält kein Audio."}}},
    };
    for (const auto& c : cases)
    {
        std::string error;
        const auto table = readText(c.line, error);
        // Ends the whole test on failure, since the next line dereferences the table.
        ASSERT_NE(table, nullptr) << c.what << ": " << error;
        EXPECT_EQ(table->pairs, c.pairs) << c.what;
    }
}

TEST(LocFile, ReadsLanguageAndCountries)
{
    std::string error;
    // The double blank, the tab and the trailing blank must not produce empty country entries.
    const auto table = readText("language: Deutsch\ncountries:  de at\tch \n", error);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->language, "Deutsch");
    EXPECT_EQ(table->countries, (std::vector<std::string>{"de", "at", "ch"}));
}

TEST(LocFile, TheFrameworkTranslatesEveryPairExactlyAsRead)
{
    std::string error;
    const auto table = readText("language: Deutsch\n"
                                "\"Open\" = \"Öffnen\"\n"
                                "\"Say \\\"hi\\\"\" = \"Sag \\\"hallo\\\"\"\n"
                                "\"Two\\nlines\" = \"Zwei\\nZeilen\"\n"
                                // The framework would read the quote after the backslash as escaped.
                                "\"Ends in \\\\\" = \"Endet mit \\\\\"\n"
                                "\"Path\" = \"C:\\\\\"\n"
                                // Read as "it\'s", which the framework's format cannot carry.
                                "\"Quote\" = \"it\\\\'s\"\n",
                                error);
    ASSERT_NE(table, nullptr);
    const auto strings = LocFile::createLocalisedStrings(*table);
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(strings->getLanguageName(), "Deutsch");
    // fromUTF8 is needed because juce::String takes a plain char pointer as ASCII.
    EXPECT_EQ(strings->translate("Open"), juce::String::fromUTF8("Öffnen"));
    // Lookup respects case: "open" has no mapping, and translate returns a text without one
    // unchanged.
    EXPECT_EQ(strings->translate("open"), "open");
    EXPECT_EQ(strings->translate("Say \"hi\""), "Sag \"hallo\"");
    EXPECT_EQ(strings->translate("Two\nlines"), "Zwei\nZeilen");
    // Getting the source back shows that this pair was left out rather than passed on altered.
    EXPECT_EQ(strings->translate("Quote"), "Quote");
    // Every mapping the framework holds is one the file gave, with the file's translation.
    const auto& mappings = strings->getMappings();
    // Checks one direction only: a pair missing from the framework passes, as "Quote" must, but a
    // mapping with a changed source or translation fails.
    for (int i = 0; i < mappings.size(); ++i)
    {
        const auto source = mappings.getAllKeys()[i].toStdString();
        bool found = false;
        for (const auto& [from, to] : table->pairs)
            if (from == source)
            {
                found = true;
                EXPECT_EQ(mappings.getAllValues()[i].toStdString(), to) << source;
            }
        EXPECT_TRUE(found) << source;
    }
}
} // namespace
