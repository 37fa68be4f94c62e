#pragma once

#include <string>
#include <vector>

namespace velmor::files
{
/** A file type: a description shown to the user and its lower-case extensions
    (without the dot). */
class FileFilter
{
public:
    FileFilter(std::string description, std::string extension);
    FileFilter(std::string description, std::vector<std::string> extensions);

    const std::string& getDescription() const { return m_description; }
    const std::vector<std::string>& getExtensions() const { return m_extensions; }

    /** True when the extension (no dot, any case) is one of the filter's. */
    bool supportsExtension(const std::string& extension) const;

private:
    std::string m_description;
    std::vector<std::string> m_extensions;
};
} // namespace velmor::files
