#pragma once

namespace juce
{
class String;
class XmlElement;
} // namespace juce

namespace velmor
{
class PropertyContainer;

/** The id-based XML form of a property container: one "PROPERTY" element with
    "ID" and "VALUE" per stored property. */
namespace PropertiesXml
{
/** A new element (owned by the caller) holding every property in ascending id order. */
juce::XmlElement* propertiesToXml(const juce::String& name, const PropertyContainer* container);

/** Reads values in place into properties the container already holds. Lenient:
    unknown or negative ids and unparsable values are skipped; nobody is notified. */
void propertiesFromXml(juce::XmlElement* element, PropertyContainer* container);
} // namespace PropertiesXml
} // namespace velmor
