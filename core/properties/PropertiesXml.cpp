/*
 * Converts a property container to flat XML and back, using the text form of each Variant. Writing
 * adds one child per stored id. Reading creates no properties: the container must already hold the
 * id, because the Variant stored there decides how the text is parsed.
 */
#include "core/properties/PropertiesXml.h"

#include "core/properties/PropertyContainer.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace velmor::PropertiesXml
{
namespace
{
// JUCE matches attribute names ignoring case; ours are case-sensitive.
std::optional<juce::String> exactAttribute(const juce::XmlElement& element, const char* name)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName(i) == name)
            return element.getAttributeValue(i);
    return std::nullopt;
}

// Like the C library's integer conversion: blanks and a sign, stop at the first
// non-digit, no digits gives 0. Values beyond int are refused.
std::optional<int> parseId(const juce::String& text)
{
    const std::string s = text.toStdString();
    // strtol leaves errno alone on success, so an ERANGE from an earlier call would otherwise
    // reject a good id.
    errno = 0;
    const long value = std::strtol(s.c_str(), nullptr, 10);
    // Where long is 32 bits wide the comparisons cannot fail, and ERANGE alone reports the
    // overflow.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}
juce::String toJuceString(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}
} // namespace

juce::XmlElement* propertiesToXml(const juce::String& name, const PropertyContainer* container)
{
    auto element = std::make_unique<juce::XmlElement>(name);
    for (const int id : container->getPropertyIds())
    {
        auto* child = element->createNewChildElement("PROPERTY");
        child->setAttribute("ID", id);
        child->setAttribute("VALUE", toJuceString(container->getVariant(id).toString()));
    }
    return element.release();
}

void propertiesFromXml(juce::XmlElement* element, PropertyContainer* container)
{
    if (element == nullptr || container == nullptr)
        return;
    for (auto* child : element->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase("PROPERTY"))
            continue;
        const auto idText = exactAttribute(*child, "ID");
        if (!idText)
            continue;
        const auto id = parseId(*idText);
        // An ID without digits parses as 0, so it passes here when property 0 exists.
        if (!id || *id < 0 || !container->hasProperty(*id))
            continue;
        // A missing VALUE reads as empty text, which clears a string property but makes a number
        // throw and keep its value.
        const auto value = exactAttribute(*child, "VALUE").value_or(juce::String());
        try
        {
            // getVariant returns a temporary handle that shares the stored value, so parsing
            // through it changes the property itself.
            container->getVariant(*id).fromString(value.toStdString());
        }
        catch (const std::exception&)
        {
            // An unparsable value leaves the property as it was.
        }
    }
}
} // namespace velmor::PropertiesXml
