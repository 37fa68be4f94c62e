#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace juce
{
class LocalisedStrings;
}

namespace velmor::app
{

/** The one reader of ".loc" translation files: a line "language:" with the language name, a line
    "countries:" with country codes separated by blanks, and per text a line
    "source" = "translation" with the framework's backslash escapes. Other lines are ignored, a
    pair with an empty side, or whose source is a printf format and whose translation has other
    conversions, is dropped (formats are filled in with printf), and a later pair for the same source replaces the
   earlier.

    The file is outside input: it is checked whole (size, UTF-8, no NUL) before anything is used,
    and a refused file leaves the caller's translation as it was. */
class LocFile
{
public:
    /** Larger files are refused: the largest real translation is a few hundred kilobytes. */
    static constexpr std::size_t maxBytes = 4 * 1024 * 1024;

    struct Table
    {
        std::string language;
        std::vector<std::string> countries;
        /** Source text to translation, in the order of first appearance, sources unique. */
        std::vector<std::pair<std::string, std::string>> pairs;
    };

    /** The table of the bytes; null with a translated reason in error when they are refused. */
    static std::unique_ptr<Table> read(const void* data, std::size_t size, std::string& error);
    /** Reads a file; a missing or unreadable file is refused like damaged bytes. */
    static std::unique_ptr<Table> readFile(const std::string& path, std::string& error);

    /** The framework's translation table for the pairs; keys compared with case. Pairs the
        framework's own format cannot carry unchanged are left out, so that every text it
        translates is translated exactly as the file says. */
    static std::unique_ptr<juce::LocalisedStrings> createLocalisedStrings(const Table& table);
};

} // namespace velmor::app
