/*
 * Checks how a language is picked from environment variables, how language numbers map to file
 * names, and how a translation file is installed or refused. The install tests write small files
 * into a scratch folder and look at both places a table takes effect, juce::translate and the
 * library's g_translator. Both outlive a test, so one that installs must also uninstall.
 */
#include "app/translation/Translation.h"

#include "core/localization/Translator.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <fstream>
#include <map>
#include <string>

namespace
{
TEST(Translation, PreferredLanguageTakesTheVariablesInOrder)
{
    struct Case
    {
        std::map<std::string, std::string> variables;
        std::string expected;
    };
    // Only the first entry of LANGUAGE counts: "de_CH:fr" gives "de_CH". With ":de" that entry is
    // empty, so the search moves on and LANG's "en_US" wins.
    const Case cases[] = {
        {{{"LANGUAGE", "de_CH:fr"}, {"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "es_ES"}, {"LANG", "it_IT"}}, "de_CH"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "it_IT"}}, "fr_FR.UTF-8"},
        {{{"LC_MESSAGES", "de_AT.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, "de_AT.UTF-8"},
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
        {{{"LANGUAGE", ":de"}, {"LANG", "en_US"}}, "en_US"},
        {{}, ""},
    };
    for (const auto& c : cases)
    {
        // Answers as getenv does, null for an unset variable, which keeps it distinct from one set
        // to "".
        const auto get = [&c](const char* name) -> const char*
        {
            const auto it = c.variables.find(name);
            return it == c.variables.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(Translation::preferredSystemLanguage(get), c.expected);
    }
}

TEST(Translation, FileNamesFollowTheLanguageCodes)
{
    EXPECT_EQ(Translation::fileFor("/r", 1), "/r/Zelvane_de.loc");
    EXPECT_EQ(Translation::fileFor("/r", 6), "/r/Zelvane_zh-hant.loc");
    EXPECT_EQ(Translation::fileFor("/r", 7), "/r/Zelvane_jp.loc");
    EXPECT_EQ(Translation::fileFor("/r", 12), "/r/Zelvane_en.loc");
}

TEST(Translation, InstallsForTheFrameworkAndTheLibrary)
{
    zelvane::test::ScratchFolder folder;
    const auto file = folder.child("Zelvane_de.loc");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // install reads it.
    std::ofstream(file) << "language: Deutsch\n\"Open\" = \"Öffnen\"\n";
    std::string error;
    ASSERT_TRUE(Translation::install(file, error)) << error;
    EXPECT_EQ(juce::translate("Open"), juce::String::fromUTF8("Öffnen"));
    EXPECT_EQ(velmor::localization::translate("Open"), "Öffnen");
    EXPECT_EQ(velmor::localization::translate("Close"), "Close");
    Translation::uninstall();
    EXPECT_EQ(juce::translate("Open"), "Open");
    EXPECT_FALSE(velmor::localization::g_translator);
}

TEST(Translation, AMissingFileIsNoErrorAndADamagedOneIsRefused)
{
    zelvane::test::ScratchFolder folder;
    std::string error;
    EXPECT_FALSE(Translation::install(folder.child("Zelvane_fr.loc"), error));
    // The empty error tells a missing file from a refused one, as both return false.
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(velmor::localization::g_translator);

    const auto damaged = folder.child("Zelvane_de.loc");
    // 0xD6 opens a two-byte UTF-8 sequence, but "f" cannot continue it. The literal is split
    // because "\xd6ff" would be read as one hex escape.
    std::ofstream(damaged) << "\"Open\" = \"\xd6"
                              "ffnen\"\n";
    EXPECT_FALSE(Translation::install(damaged, error));
    EXPECT_NE(error.find(damaged), std::string::npos) << error;
    EXPECT_FALSE(velmor::localization::g_translator);
    EXPECT_EQ(juce::translate("Open"), "Open");
}
} // namespace
