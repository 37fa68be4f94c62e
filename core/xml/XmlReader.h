#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace juce
{
class File;
class String;
class XmlElement;
} // namespace juce

namespace velmor::xml
{
/** Reads XML that comes from outside the program (settings, presets, layouts, pasted text)
    into the element tree that JUCE's parser would give, using a parser built for hostile
    input instead of JUCE's. Nothing is fetched from the network or the file system on the
    document's behalf: a document with a document type declaration (the only place
    entities and external references can come from) is refused, as is one over the size cap
    or with more than maxAttributes attributes in one tag (the parser checks attribute names
    pairwise). The work a document can ask for is bounded by its size: the pairwise checks
    of all its tags together stay within attributePairBudget, and it names at most
    maxAttributeNames different attributes (each new one is added to JUCE's global pool).

    Text is kept as JUCE keeps it: runs of text between tags, comments and processing
    instructions become one text element unless they are only white space; a CDATA
    section becomes a text element of its own. */
class XmlReader
{
public:
    static constexpr std::size_t defaultMaxBytes = 4 * 1024 * 1024;
    static constexpr int maxAttributes = 256;
    static constexpr std::size_t maxAttributeNames = 16384;

    /** The pairwise attribute checks a document of `size` bytes may ask for: any one tag at
        the attribute cap, and otherwise as many as tags of 32 attributes would need. */
    static constexpr std::uint64_t attributePairBudget(std::size_t size)
    {
        return 256u * 257u / 2u + static_cast<std::uint64_t>(size) * 4u;
    }

    /** What the reader counts before parsing: an upper bound on the attributes of each tag
        and on the pairs the checks for duplicate names compare. */
    struct Markup
    {
        std::uint64_t mostAttributesInATag = 0;
        std::uint64_t attributePairs = 0;
    };
    static Markup scanMarkup(const void* data, std::size_t size);

    explicit XmlReader(std::size_t maxBytes = defaultMaxBytes);
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    /** The document's root element, or null with getLastError() telling why. */
    std::unique_ptr<juce::XmlElement> parse(const void* data, std::size_t size);
    /** Reads the string's UTF-8; an encoding named in its declaration is ignored. */
    std::unique_ptr<juce::XmlElement> parse(const juce::String& text);
    std::unique_ptr<juce::XmlElement> readFile(const juce::File& file);

    /** Why the last document was refused, translated, as UTF-8; empty after a success. */
    const std::string& getLastError() const { return m_lastError; }

private:
    std::unique_ptr<juce::XmlElement> parse(const void* data, std::size_t size, bool textIsUtf8);

    std::size_t m_maxBytes;
    std::string m_lastError;
};
} // namespace velmor::xml
