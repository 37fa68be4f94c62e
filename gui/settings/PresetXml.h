#pragma once

#include "core/ubf/UUID.h"
#include "dsp/processor/ProcessorDataElement.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velmor
{
/** What a preset document asks for, read and checked whole before anything is applied. */
struct PresetContent
{
    struct Parameter
    {
        int index;
        float value;
    };

    /** False when "processor-id" is absent or empty, which any processor accepts. */
    bool hasProcessorId = false;
    UUID processorId = stock_uuids::emptyUUID;
    /** Empty when the document names no preset. */
    juce::String presetName;
    /** In document order; entries without an id or with a negative one are left out. */
    std::vector<Parameter> parameters;
    /** False without a "CustomData" element. */
    bool hasCustomData = false;
    std::vector<audio::ProcessorDataElement> customData;
};

/** The preset document: its text form, and the one reader for preset XML from files and the
    clipboard. Documents go through velmor::xml::XmlReader (no document type declarations,
    hence no entities) with a size cap, and every value is checked before anything is
    allocated or applied: base64 byte counts against the characters present, parameter
    values for being finite floats, the processor id for being 32 hexadecimal digits. */
class PresetXml
{
public:
    /** Room for impulse responses and noise profiles several times over. */
    static constexpr std::size_t maxDocumentBytes = 32 * 1024 * 1024;

    /** The document's root, or null with a translated reason. */
    static std::unique_ptr<juce::XmlElement> parse(const juce::String& text, std::string& error);
    static std::unique_ptr<juce::XmlElement> parse(const void* data, std::size_t size, std::string& error);
    static std::unique_ptr<juce::XmlElement> readFile(const juce::File& file, std::string& error);

    /** The first child named "ParameterSettings" in any letter case, or null. */
    static juce::XmlElement* findParameterSettings(const juce::XmlElement& root);

    /** Reads a preset document; false with a translated reason when any part of it is not
        acceptable, leaving content unspecified. */
    static bool read(const juce::XmlElement& root, PresetContent& content, std::string& error);

    /** The document as text: XML declaration, indented, attributes wrapped at 60 columns,
        CR LF line ends. */
    static juce::String toText(const juce::XmlElement& root);

    /** Lower-case 8-4-4-16 hexadecimal digits. */
    static juce::String processorIdText(const UUID& id);
    /** Accepts the text with any hyphens (and braces) as long as 32 hexadecimal digits remain. */
    static bool parseProcessorId(const juce::String& text, UUID& id);

    /** The bytes in the framework's base64 form: decimal byte count, ".", 6-bit groups. */
    static juce::String encodeBinaryData(const void* data, std::size_t size);
    /** Decodes that form. Text without the count and dot gives no bytes. False, allocating
        nothing, when the count is not a number, exceeds the characters present, or the
        characters are not exactly those the count needs. */
    static bool decodeBinaryData(const juce::String& text, std::vector<char>& bytes);
};
} // namespace velmor
