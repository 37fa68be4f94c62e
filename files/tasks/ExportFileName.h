#pragma once

#include <string>

namespace velmor::files
{
/** Turns a text from the user's data (a title, a track or marker name read from a file) into
    one safe file-name component. The rule: "/", "\" and control characters (below 0x20, and
    0x7F) become "_"; blanks at both ends and dots at the start are dropped, so the name can be
    neither "." nor ".." nor hidden; it is cut to at most maximumBytes bytes at a character
    boundary; a name left empty becomes the fallback. */
class ExportFileName
{
public:
    static constexpr size_t maximumBytes = 200;

    static std::string fromText(const std::string& text, const std::string& fallback);
};
} // namespace velmor::files
