#pragma once

#include <string>

namespace velmor::files
{
/** Where the application keeps its files on Linux (XDG base directories).
    Paths are returned without a trailing separator. */
class SystemFolders
{
public:
    /** The maker's folder name used below every base folder. */
    static constexpr const char* makerFolderName = "Velmor Digital";

    /** Settings file, user presets, profiles and filters:
        $XDG_CONFIG_HOME (default ~/.config)/Velmor Digital. Created 0700 when missing. */
    static std::string getConfigFolder();

    /** $XDG_CACHE_HOME (default ~/.cache)/Velmor Digital. Created 0700 when missing. */
    static std::string getCacheFolder();

    /** Default folder for temporary audio: inside the caches folder, never a tmpfs
        /tmp (recordings reach gigabytes per hour). Created 0700 when missing. */
    static std::string getTemporaryFolder();

    /** Shared models and help: the first existing Velmor Digital folder in
        $XDG_DATA_HOME (default ~/.local/share), then each of $XDG_DATA_DIRS
        (default /usr/local/share:/usr/share); the first candidate when none exists. */
    static std::string getSharedDataFolder();

    /** Factory presets, translations and help shipped with the program:
        share/zelvane beside the executable's ../share, else the source tree's resources. */
    static std::string getResourcesFolder();

    /** The user's home folder ($HOME, else the password database). */
    static std::string getHomeFolder();

    /** Creates the folder and its missing parents with the given mode; true when it
        exists afterwards. */
    static bool createFolder(const std::string& path, unsigned mode = 0700);

private:
    static std::string baseFolder(const char* variable, const char* fallbackBelowHome);
};
} // namespace velmor::files
