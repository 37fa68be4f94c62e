/*
 * Replaces, trims and then shortens, in that order, so a tab at either end has already become "_"
 * and is kept.
 */
#include "files/tasks/ExportFileName.h"

namespace velmor::files
{
std::string ExportFileName::fromText(const std::string& text, const std::string& fallback)
{
    std::string name;
    name.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        name += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '_' : c;
    }

    size_t first = 0;
    while (first < name.size() && (name[first] == ' ' || name[first] == '.'))
        ++first;
    size_t last = name.size();
    while (last > first && name[last - 1] == ' ')
        --last;
    name = name.substr(first, last - first);

    if (name.size() > maximumBytes)
    {
        // name[cut] is the first byte dropped: with a three-byte character starting at 199, cut
        // moves from 200 to 199.
        size_t cut = maximumBytes;
        // Never split a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
        // Shortening can leave a blank at the new end.
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
    }
    return name.empty() ? fallback : name;
}
} // namespace velmor::files
