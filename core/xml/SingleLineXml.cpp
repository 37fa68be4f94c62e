/*
 * Turns an element tree into text by a depth-first walk, adding no indentation or line breaks of
 * its own. Text and attribute values pass through writeEscaped; tag and attribute names are
 * written as they are.
 */
#include "core/xml/SingleLineXml.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace velmor::xml
{
namespace
{
bool writesAsItself(juce::juce_wchar c)
{
    // The test against 128 must come first, because strchr narrows its argument to a char: 0x120
    // would match the space. Zero is excluded because strchr also finds the terminator.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c < 128 && std::strchr(" .,;:-()_+=?!$#@[]/|*%~{}'\\", static_cast<int>(c)) != nullptr && c != 0);
}

// JUCE's escaping: everything outside a small ASCII set becomes a reference; line breaks stay
// in text and become references in attribute values.
void writeEscaped(juce::MemoryOutputStream& out, const juce::String& text, bool inAttribute)
{
    // References use the decimal code point: U+00E9 becomes &#233;, and a line feed in an
    // attribute becomes &#10;.
    for (auto t = text.getCharPointer(); !t.isEmpty();)
    {
        const auto c = t.getAndAdvance();
        if (writesAsItself(c))
            out << static_cast<char>(c);
        else if (c == '&')
            out << "&amp;";
        else if (c == '"')
            out << "&quot;";
        else if (c == '>')
            out << "&gt;";
        else if (c == '<')
            out << "&lt;";
        else if ((c == '\n' || c == '\r') && !inAttribute)
            out << static_cast<char>(c);
        else
            out << "&#" << static_cast<int>(c) << ';';
    }
}

void write(juce::MemoryOutputStream& out, const juce::XmlElement& element)
{
    // Text elements have no tag of their own, so they must be handled before the tag name is
    // written.
    if (element.isTextElement())
    {
        writeEscaped(out, element.getText(), false);
        return;
    }
    out << '<' << element.getTagName();
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        out << ' ' << element.getAttributeName(i) << "=\"";
        writeEscaped(out, element.getAttributeValue(i), true);
        out << '"';
    }
    if (element.getFirstChildElement() == nullptr)
    {
        out << "/>";
        return;
    }
    out << '>';
    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        write(out, *child);
    out << "</" << element.getTagName() << '>';
}
} // namespace

juce::String toSingleLine(const juce::XmlElement& element)
{
    juce::MemoryOutputStream out;
    write(out, element);
    return out.toUTF8();
}
} // namespace velmor::xml
