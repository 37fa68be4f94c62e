/*
 * Checks the property container before start-up, the mapping from stored numbers and system
 * language names to translation codes, the persisted property names and the translator hook.
 * Properties are addressed by integer ids, and the reader supplies both the type and the default.
 * The container and the translator are global, so the tests depend on nobody having changed them
 * earlier.
 */
#include "core/editing/EditingProperties.h"
#include "core/files/File.h"
#include "core/localization/Translator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmor;
using velmor::editing::properties::_gPropertiesContainer;

TEST(EditingProperties, TemporaryFolderIsSetBeforeStartUp)
{
    const std::string folder = _gPropertiesContainer.getProperty<std::string>(0, "");
    EXPECT_EQ(folder, files::File::getSystemFolder().getPath());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');

    struct stat info
    {
    };
    // Stops on failure, since the mode below is only filled in by a successful call.
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Every other id reads as its reader's default until start-up fills it in.
    EXPECT_TRUE(_gPropertiesContainer.getProperty<bool>(6, true));
    // The default is handed back unchanged, which shows that nothing is stored under this id.
    EXPECT_DOUBLE_EQ(_gPropertiesContainer.getProperty<double>(7, 30.0), 30.0);
    EXPECT_EQ(_gPropertiesContainer.getProperty<editing::PlugInMenuSorting>(10, editing::formatManufacturer),
              editing::formatManufacturer);
}

TEST(EditingProperties, Languages)
{
    struct Case
    {
        int stored;
        const char* code;
    };
    // The values 9 and -1 stand for no language and have to fall back to English.
    for (const Case& c : {Case{0, "en"}, Case{1, "de"}, Case{5, "zh-hans"}, Case{6, "zh-hant"}, Case{7, "jp"},
                          Case{9, "en"}, Case{-1, "en"}})
        EXPECT_EQ(editing::getTranslationCode(static_cast<editing::UILanguage>(c.stored)), c.code) << c.stored;

    // Case is ignored and the part after "-" or "_" does not count. The language part must match
    // as a whole, so "deu" is not taken for "de".
    EXPECT_EQ(editing::languageForSystemLanguage("de-AT"), editing::german);
    EXPECT_EQ(editing::languageForSystemLanguage("DE"), editing::german);
    EXPECT_EQ(editing::languageForSystemLanguage("de_DE.UTF-8"), editing::german);
    EXPECT_EQ(editing::languageForSystemLanguage("en-US"), editing::english);
    EXPECT_EQ(editing::languageForSystemLanguage("deu"), editing::english);
    EXPECT_EQ(editing::languageForSystemLanguage(""), editing::english);

    PropertyContainer stored;
    stored.setProperty(4, editing::english, false);
    // Replaces the stored value through its text form, with a number no language has. Reading it
    // back must still lead to a usable code.
    stored.getVariant(4).fromString("9");
    EXPECT_EQ(editing::getTranslationCode(stored.getProperty<editing::UILanguage>(4, editing::english)), "en");
}

TEST(EditingProperties, PersistedNames)
{
    const auto& names = editing::properties::getPersistentProperties();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], (std::pair<int, std::string>{0, "TEMPORARYFOLDERPATH"}));
    EXPECT_EQ(names[1], (std::pair<int, std::string>{4, "USERINTERFACELANGUAGE"}));
    EXPECT_EQ(names[2], (std::pair<int, std::string>{9, "CHECKFORUPDATESONSTART"}));
}

TEST(Translator, EmptyLeavesEnglishInstalledTranslates)
{
    ASSERT_FALSE(localization::g_translator);
    EXPECT_EQ(localization::translate("Off"), "Off");
    localization::g_translator = [](const std::string& text) { return text == "Off" ? std::string("Aus") : text; };
    EXPECT_EQ(localization::translate("Off"), "Aus");
    EXPECT_EQ(localization::translate("On"), "On");
    // Removes the translator again, because it is global and would change the texts in later
    // tests.
    localization::g_translator = nullptr;
}
