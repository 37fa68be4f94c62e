#pragma once

#include <functional>
#include <string>

/** Chooses and installs the interface translation at start-up. */
namespace Translation
{
/** The user's preferred language from the environment: the first entry of LANGUAGE, else
    LC_ALL, else LC_MESSAGES, else LANG; the first of them that is set and not empty. Empty when
    none is. getVariable reads a variable (null when unset). */
std::string preferredSystemLanguage(const std::function<const char*(const char*)>& getVariable);

/** The translation file of an interface language (the values of velmor::editing::UILanguage;
    any other value is English) in folder: "Zelvane_" + code + ".loc". */
std::string fileFor(const std::string& folder, int language);

/** Loads the file and installs it as the framework's translation and as the library's
    translator. A missing file installs nothing and is no error; a damaged one installs nothing
    and gives its reason in error. True when a translation was installed. */
bool install(const std::string& file, std::string& error);

/** Removes the installed translation: every text is English again. */
void uninstall();
} // namespace Translation
