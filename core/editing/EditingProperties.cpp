/*
 * Maps interface languages to translation codes, picks a language from the system's setting, and
 * defines the global settings container with the list of its persisted ids. The two language
 * functions keep no state. The container receives its caches folder during static initialisation,
 * before main runs.
 */
#include "core/editing/EditingProperties.h"

#include "core/files/File.h"

#include <cctype>

namespace velmor::editing
{
std::string getTranslationCode(UILanguage language)
{
    switch (language)
    {
    case german:
        return "de";
    case french:
        return "fr";
    case spanish:
        return "es";
    case italian:
        return "it";
    case chineseSimplified:
        return "zh-hans";
    case chineseTraditional:
        return "zh-hant";
    case japanese:
        return "jp";
    case english:
    // A number outside the enumerators, such as one cast from a stored setting, ends here too.
    default:
        return "en";
    }
}

UILanguage languageForSystemLanguage(const std::string& preferredLanguage)
{
    // The part before the first separator; POSIX locales use "_" where others use "-".
    std::string first;
    for (const char c : preferredLanguage)
    {
        if (c == '-' || c == '_' || c == '.' || c == '@')
            break;
        // tolower is undefined for negative values, which a plain char may hold, hence the cast.
        first += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // "de_DE.UTF-8" is cut at "_" and gives German; "fr" or an empty string gives English.
    return first == "de" ? german : english;
}

namespace properties
{
PropertyContainer _gPropertiesContainer;

namespace
{
// Runs after the container above is constructed: same translation unit, later definition.
const bool temporaryFolderInitialised = []
{
    _gPropertiesContainer.setProperty(temporaryFolder, files::File::getSystemFolder().getPath(), true);
    return true;
}();
} // namespace

const std::vector<std::pair<int, std::string>>& getPersistentProperties()
{
    static const std::vector<std::pair<int, std::string>> names{{temporaryFolder, "TEMPORARYFOLDERPATH"},
                                                                {userInterfaceLanguage, "USERINTERFACELANGUAGE"},
                                                                {checkForUpdatesOnStart, "CHECKFORUPDATESONSTART"}};
    return names;
}
} // namespace properties
} // namespace velmor::editing
