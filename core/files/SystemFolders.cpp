/*
 * Works out folder paths from environment variables, with the password database and fixed defaults
 * as fallbacks. The configuration, cache and temporary paths go through ensured, which tries to
 * create them on each call, while the shared data and resources lookups only test what exists. No
 * result is kept, so a changed variable takes effect on the next call.
 */
#include "core/files/SystemFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef ZELVANE_SOURCE_RESOURCES
#define ZELVANE_SOURCE_RESOURCES ""
#endif

namespace velmor::files
{
namespace
{
bool isDirectory(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string withoutTrailingSeparators(std::string path)
{
    // The size check keeps the root "/" intact, while "/srv//" becomes "/srv".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// XDG variables count only when they hold an absolute path.
std::string absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return withoutTrailingSeparators(value);
}

std::vector<std::string> splitPathList(const std::string& list)
{
    std::vector<std::string> parts;
    std::string current;
    // The added colon flushes the last entry: "/a/:b::/c" gives "/a" and "/c", dropping the
    // relative and empty entries.
    for (const char c : list + ":")
    {
        if (c != ':')
        {
            current += c;
            continue;
        }
        if (!current.empty() && current[0] == '/')
            parts.push_back(withoutTrailingSeparators(current));
        current.clear();
    }
    return parts;
}

std::string ensured(const std::string& path)
{
    // The result is not checked, so callers get the path even when the folder could not be
    // created.
    SystemFolders::createFolder(path, 0700);
    return path;
}
} // namespace

std::string SystemFolders::getHomeFolder()
{
    if (const auto home = absoluteVariable("HOME"); !home.empty())
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return withoutTrailingSeparators(entry->pw_dir);
    return "/";
}

std::string SystemFolders::baseFolder(const char* variable, const char* fallbackBelowHome)
{
    if (auto value = absoluteVariable(variable); !value.empty())
        return value;
    return getHomeFolder() + "/" + fallbackBelowHome;
}

std::string SystemFolders::getConfigFolder()
{
    return ensured(baseFolder("XDG_CONFIG_HOME", ".config") + "/" + makerFolderName);
}

std::string SystemFolders::getCacheFolder()
{
    return ensured(baseFolder("XDG_CACHE_HOME", ".cache") + "/" + makerFolderName);
}

std::string SystemFolders::getTemporaryFolder()
{
    return ensured(getCacheFolder() + "/Temporary");
}

std::string SystemFolders::getSharedDataFolder()
{
    std::vector<std::string> candidates{baseFolder("XDG_DATA_HOME", ".local/share")};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // A variable that is set but empty counts as unset and gives the default list.
    for (const auto& dir : splitPathList(dirs != nullptr && *dirs != 0 ? dirs : "/usr/local/share:/usr/share"))
        candidates.push_back(dir);
    for (const auto& base : candidates)
        if (isDirectory(base + "/" + makerFolderName))
            return base + "/" + makerFolderName;
    // The user's own folder was added first, so front() is valid even when the list yields no
    // entries.
    return candidates.front() + "/" + makerFolderName;
}

std::string SystemFolders::getResourcesFolder()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length > 0)
    {
        std::string exe(buffer, static_cast<std::size_t>(length));
        const auto slash = exe.rfind('/');
        // An executable at /opt/x/bin/app gives /opt/x/bin/../share/zelvane.
        const std::string installed = exe.substr(0, slash) + "/../share/zelvane";
        if (isDirectory(installed))
            return installed;
    }
    return ZELVANE_SOURCE_RESOURCES;
}

bool SystemFolders::createFolder(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    if (isDirectory(path))
        return true;
    // Parents come before children: "/a/b" tries "/a" at pos 2, then "/a/b" at pos 4, the end of
    // the string.
    for (std::size_t pos = 1; pos <= path.size(); ++pos)
    {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also covers a plain file of that name, so the final check decides.
    return isDirectory(path);
}
} // namespace velmor::files
