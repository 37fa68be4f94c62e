/*
 * Looks up a file extension in a list, ignoring the case of the extension asked about.
 */
#include "core/files/FileFilter.h"

#include <algorithm>
#include <cctype>

namespace velmor::files
{
FileFilter::FileFilter(std::string description, std::string extension)
    : m_description(std::move(description)), m_extensions{std::move(extension)}
{
}

FileFilter::FileFilter(std::string description, std::vector<std::string> extensions)
    : m_description(std::move(description)), m_extensions(std::move(extensions))
{
}

bool FileFilter::supportsExtension(const std::string& extension) const
{
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only the argument was lowered, so a stored "WAV" would never match; entries must be
    // lower-case, without a dot, when passed to the constructors.
    return std::find(m_extensions.begin(), m_extensions.end(), lower) != m_extensions.end();
}
} // namespace velmor::files
