#pragma once

#include "core/properties/PropertyContainer.h"

#include <string>
#include <utility>
#include <vector>

namespace velmor::editing
{
/** Interface languages; any other stored value is treated as English. */
enum UILanguage : int
{
    english = 0,
    german = 1,
    french = 2,
    spanish = 3,
    italian = 4,
    chineseSimplified = 5,
    chineseTraditional = 6,
    japanese = 7
};

/** The code that names a language's translation file ("en", "de", ...). */
std::string getTranslationCode(UILanguage language);

/** German when the system's first preferred language (e.g. "de-AT", "de_DE.UTF-8")
    is German, English otherwise. */
UILanguage languageForSystemLanguage(const std::string& preferredLanguage);

/** How the plug-in menus are grouped. */
enum PlugInMenuSorting : int
{
    formatCategoryManufacturer = 1,
    formatManufacturer = 2,
    formatCategory = 3
};

namespace properties
{
/** Ids of the global editing properties. */
enum PropertyIds : int
{
    temporaryFolder = 0,
    mediaBrowserFolder = 2,
    chainFileFolder = 3,
    userInterfaceLanguage = 4,
    hideProcessorWindowAfterApply = 6,
    pluginValidationTimeout = 7,
    checkForUpdatesOnStart = 9,
    pluginMenuSorting = 10,
    keepPlaybackPositionOnStop = 11,
    dragAndDropEditing = 13,
    singleChannelSelections = 14
};

/** The editing settings shared by every subsystem. Holds the caches folder under
    id 0 from static initialisation on; every other id reads as its reader's default
    until start-up fills it in. No lock: written on the message thread. */
extern PropertyContainer _gPropertiesContainer;

/** The settings key and the (id, name) pairs that are persisted. */
constexpr const char* persistenceKey = "EDITINGSETTINGS";
const std::vector<std::pair<int, std::string>>& getPersistentProperties();
} // namespace properties
} // namespace velmor::editing
