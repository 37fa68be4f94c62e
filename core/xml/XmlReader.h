#pragma once

#include <cstddef>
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
    pairwise).

    Text is kept as JUCE keeps it: runs of text between tags, comments and processing
    instructions become one text element unless they are only white space; a CDATA
    section becomes a text element of its own. */
class XmlReader
{
public:
    static constexpr std::size_t defaultMaxBytes = 4 * 1024 * 1024;
    static constexpr int maxAttributes = 256;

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
