#pragma once

namespace juce
{
class String;
class XmlElement;
} // namespace juce

namespace velmor::xml
{
/** The text JUCE's XmlElement::toString gives with TextFormat().singleLine().withoutHeader().
    JUCE's own writer dereferences a null pointer in that format when an element that has
    children follows a text element, so values stored on one line are written here. */
juce::String toSingleLine(const juce::XmlElement& element);
} // namespace velmor::xml
