#pragma once

#include <string>

namespace velmor::files
{
/** A light file-path value (UTF-8, absolute in all uses). Only the static
    helpers touch the disk. */
class File
{
public:
    enum class SystemFolderID
    {
        caches
    };

    File() = default;
    explicit File(std::string path) : m_path(std::move(path)) {}

    const std::string& getPath() const { return m_path; }

    /** The path, "/", then name; a trailing separator is kept as it is. */
    File getChild(const std::string& name) const;

    /** The application's caches folder, ending with a separator; created 0700 with
        its parents when missing. */
    static File getSystemFolder(SystemFolderID id = SystemFolderID::caches);

    /** Creates a new, empty file (mode 0600) in folder, named prefix + number + ".tmp",
        and returns it. The file is created exclusively and never through a link, so two
        callers can never be handed the same name. Throws std::runtime_error when the
        folder cannot hold a new file. */
    static File createTemporaryFile(const File& folder, const std::string& prefix);

    bool operator==(const File& other) const { return m_path == other.m_path; }
    bool operator!=(const File& other) const { return m_path != other.m_path; }

private:
    std::string m_path;
};
} // namespace velmor::files
