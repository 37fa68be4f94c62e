/*
 * Finds the user's language in the environment, builds the path of its translation file and puts a
 * translation in force for the whole process. That state sits in two places, the framework's
 * current mappings and the library's g_translator, and install and uninstall set both together;
 * g_translator only forwards to the mappings.
 */
#include "app/translation/Translation.h"

#include "app/translation/LocFile.h"
#include "core/editing/EditingProperties.h"
#include "core/localization/Translator.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>

using velmor::app::LocFile;

namespace Translation
{
std::string preferredSystemLanguage(const std::function<const char*(const char*)>& getVariable)
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = getVariable(name);
        if (value == nullptr || *value == 0)
            continue;
        std::string text(value);
        // LANGUAGE lists languages by preference, separated by colons.
        const auto colon = text.find(':');
        if (colon != std::string::npos)
            text = text.substr(0, colon);
        // An empty first entry falls through to the next variable: LANGUAGE ":de" is skipped,
        // while "de:en" gives "de".
        if (!text.empty())
            return text;
    }
    return {};
}

std::string fileFor(const std::string& folder, int language)
{
    return folder + "/Zelvane_" +
           velmor::editing::getTranslationCode(static_cast<velmor::editing::UILanguage>(language)) + ".loc";
}

bool install(const std::string& file, std::string& error)
{
    error.clear();
    struct stat info
    {
    };
    // A missing file, or something other than a regular file, returns false with error still
    // empty, which tells it from a damaged one.
    if (file.empty() || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const auto table = LocFile::readFile(file, error);
    if (table == nullptr)
    {
        error = velmor::localization::translate("The translation file #FILE# was not used: ") + error;
        if (const auto at = error.find("#FILE#"); at != std::string::npos)
            error.replace(at, 6, file);
        return false;
    }
    // The framework takes ownership and deletes the mappings it held before, hence release.
    juce::LocalisedStrings::setCurrentMappings(LocFile::createLocalisedStrings(*table).release());
    velmor::localization::g_translator = [](const std::string& text)
    { return juce::translate(juce::String::fromUTF8(text.c_str())).toStdString(); };
    return true;
}

void uninstall()
{
    velmor::localization::g_translator = nullptr;
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}
} // namespace Translation
