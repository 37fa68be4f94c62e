/*
 * Turns preset documents into checked values, and values back into text. The functions that take
 * text, bytes or a file use the same size-capped reader and hand on its error; read then walks the
 * tree into a PresetContent and stops at the first value it cannot accept. The processor id and
 * the binary data each have a writing and a reading function here that must stay in step. Nothing
 * is kept between calls, and no processor is touched.
 */
#include "gui/settings/PresetXml.h"

#include "core/localization/Translator.h"
#include "core/xml/XmlReader.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmor
{
namespace
{
// The alphabet ".A-Za-z0-9+" in that order.
int base64Value(juce::juce_wchar c)
{
    // 'A' to 'Z' give 1 to 26, 'a' to 'z' 27 to 52 and '0' to '9' 53 to 62. With '.' as 0 and '+'
    // as 63, each 6-bit value has exactly one character; -1 marks any other character.
    if (c >= 'A' && c <= 'Z')
        return 1 + static_cast<int>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return 27 + static_cast<int>(c - 'a');
    if (c >= '0' && c <= '9')
        return 53 + static_cast<int>(c - '0');
    if (c == '.')
        return 0;
    if (c == '+')
        return 63;
    return -1;
}

std::string withName(const std::string& text, const std::string& name)
{
    std::string result = text;
    // Only the first placeholder is filled in; a text without one comes back unchanged.
    const auto at = result.find("#NAME#");
    if (at != std::string::npos)
        result.replace(at, 6, name);
    return result;
}

/** The attribute read as atoi reads it: blanks, sign, digits; false when the digits do not
    fit an int (such an index names no parameter). */
bool readIndex(const juce::String& text, int& index)
{
    const std::string utf8 = text.toStdString();
    std::size_t at = 0;
    while (at < utf8.size() && std::isspace(static_cast<unsigned char>(utf8[at])))
        ++at;
    bool negative = false;
    if (at < utf8.size() && (utf8[at] == '+' || utf8[at] == '-'))
        negative = utf8[at++] == '-';
    // The limit is tested after each digit, so the 64-bit sum cannot overflow: it never gets
    // beyond ten times the largest int plus 9. Reading stops at the first other character, so
    // "12abc" gives 12, and a text without digits gives 0.
    long long value = 0;
    for (; at < utf8.size() && std::isdigit(static_cast<unsigned char>(utf8[at])); ++at)
    {
        value = value * 10 + (utf8[at] - '0');
        if (value > std::numeric_limits<int>::max())
            return false;
    }
    index = static_cast<int>(negative ? -value : value);
    return true;
}

/** A whole number in the text (blanks around it allowed) that is a finite float. */
bool readValue(const juce::String& text, float& value)
{
    const std::string utf8 = text.trim().toStdString();
    if (utf8.empty())
    {
        value = 0.0f;
        return true;
    }
    char* end = nullptr;
    const double number = std::strtod(utf8.c_str(), &end);
    // The number must use up the whole trimmed text, so "1.5x" is refused. So are "nan", "inf" and
    // "1e39", which is finite as a double but too large for a float.
    if (end != utf8.c_str() + utf8.size() || !std::isfinite(number) || std::fabs(number) > FLT_MAX)
        return false;
    value = static_cast<float>(number);
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> PresetXml::parse(const juce::String& text, std::string& error)
{
    xml::XmlReader reader(maxDocumentBytes);
    auto root = reader.parse(text);
    error = reader.getLastError();
    return root;
}

std::unique_ptr<juce::XmlElement> PresetXml::parse(const void* data, std::size_t size, std::string& error)
{
    xml::XmlReader reader(maxDocumentBytes);
    auto root = reader.parse(data, size);
    error = reader.getLastError();
    return root;
}

std::unique_ptr<juce::XmlElement> PresetXml::readFile(const juce::File& file, std::string& error)
{
    xml::XmlReader reader(maxDocumentBytes);
    auto root = reader.readFile(file);
    error = reader.getLastError();
    return root;
}

juce::XmlElement* PresetXml::findParameterSettings(const juce::XmlElement& root)
{
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase("ParameterSettings"))
            return child;
    return nullptr;
}

bool PresetXml::read(const juce::XmlElement& root, PresetContent& content, std::string& error)
{
    // Starting afresh keeps the parameters and data of an earlier read from being added to.
    content = PresetContent();
    const auto* settings = findParameterSettings(root);
    if (settings == nullptr)
    {
        error = localization::translate("The text is not a preset: it has no ParameterSettings element.");
        return false;
    }

    const juce::String id = settings->getStringAttribute("processor-id");
    if (id.isNotEmpty())
    {
        if (!parseProcessorId(id, content.processorId))
        {
            error = localization::translate("The preset's processor id is not readable.");
            return false;
        }
        content.hasProcessorId = true;
    }
    content.presetName = settings->getStringAttribute("preset-name");

    for (auto* entry : settings->getChildIterator())
    {
        // Such entries are passed over without an error. The tag name is not looked at: any
        // element with an id is read as a parameter.
        if (entry->isTextElement() || !entry->hasAttribute("id"))
            continue;
        int index = 0;
        if (!readIndex(entry->getStringAttribute("id"), index) || index < 0)
            continue;
        float value = 0.0f;
        if (!readValue(entry->getStringAttribute("value"), value))
        {
            error = withName(localization::translate("The preset's value of parameter #NAME# is not a finite number."),
                             std::to_string(index));
            return false;
        }
        content.parameters.push_back({index, value});
    }

    for (auto* child : root.getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase("CustomData"))
            continue;
        content.hasCustomData = true;
        for (auto* element : child->getChildIterator())
        {
            if (element->isTextElement())
                continue;
            const std::string name = element->getTagName().toStdString();
            std::vector<char> bytes;
            if (!decodeBinaryData(element->getStringAttribute("binaryData"), bytes))
            {
                error = withName(localization::translate("The preset's data element #NAME# is damaged."), name);
                return false;
            }
            // The size fits an int because decodeBinaryData refuses larger counts. An element
            // without binaryData is kept, with zero bytes.
            content.customData.emplace_back(name, bytes.data(), static_cast<int>(bytes.size()));
        }
        // Only the first CustomData section counts.
        break;
    }
    error.clear();
    return true;
}

juce::String PresetXml::toText(const juce::XmlElement& root)
{
    return root.toString(juce::XmlElement::TextFormat());
}

juce::String PresetXml::processorIdText(const UUID& id)
{
    // The padding puts back leading zeros that toHexString drops: 0x1a becomes "0000001a". Without
    // it the text could fall short of the 32 digits parseProcessorId asks for.
    juce::String text = juce::String::toHexString(static_cast<juce::int64>(id.getData1())).paddedLeft('0', 8) + "-" +
                        juce::String::toHexString(static_cast<int>(id.getData2())).paddedLeft('0', 4) + "-" +
                        juce::String::toHexString(static_cast<int>(id.getData3())).paddedLeft('0', 4) + "-";
    for (const auto byte : id.getData4())
        text += juce::String::toHexString(static_cast<int>(byte)).paddedLeft('0', 2);
    return text.toLowerCase();
}

bool PresetXml::parseProcessorId(const juce::String& text, UUID& id)
{
    const juce::String digits = text.trim().removeCharacters("-{}");
    if (digits.length() != 32 || !digits.containsOnly("0123456789abcdefABCDEF"))
        return false;
    const auto field = [&digits](int start, int length)
    { return static_cast<uint32_t>(digits.substring(start, start + length).getHexValue64()); };
    std::array<uint8_t, 8> data4{};
    // The last eight bytes stand in digits 16 to 31, two digits each: i = 3 reads digits 22 and
    // 23.
    for (int i = 0; i < 8; ++i)
        data4[static_cast<size_t>(i)] = static_cast<uint8_t>(field(16 + 2 * i, 2));
    id = UUID(field(0, 8), static_cast<uint16_t>(field(8, 4)), static_cast<uint16_t>(field(12, 4)), data4);
    return true;
}

juce::String PresetXml::encodeBinaryData(const void* data, std::size_t size)
{
    return juce::MemoryBlock(data, size).toBase64Encoding();
}

bool PresetXml::decodeBinaryData(const juce::String& text, std::vector<char>& bytes)
{
    bytes.clear();
    const int dot = text.indexOfChar('.');
    if (dot < 0)
        return true;

    const juce::String count = text.substring(0, dot);
    // Ten digits are enough for the largest int, and the limit on the length keeps the conversion
    // below from overflowing before the range is tested.
    if (count.isEmpty() || count.length() > 10 || !count.containsOnly("0123456789"))
        return false;
    const long long byteCount = count.getLargeIntValue();
    if (byteCount > std::numeric_limits<int>::max())
        return false;

    // The characters must be exactly those the count needs, before anything is allocated.
    const long long needed = (byteCount * 8 + 5) / 6;
    // Adding 5 rounds up to whole characters: 4 bytes are 32 bits and need 37 / 6 = 6 characters,
    // 1 byte needs 13 / 6 = 2.
    const int present = text.length() - dot - 1;
    if (needed != present)
        return false;

    bytes.reserve(static_cast<std::size_t>(byteCount));
    // Holds the bits not yet given out, lowest first. Fewer than 8 are left over when the next 6
    // arrive, so 13 is the most it holds. For "1.BC", 'B' is 2 and 'C' is 3: 2 + 3 * 64 = 194
    // gives the byte 0xC2, and the 4 bits left at the end are dropped.
    unsigned accumulator = 0;
    int bits = 0;
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty();)
    {
        const int value = base64Value(p.getAndAdvance());
        if (value < 0)
        {
            bytes.clear();
            return false;
        }
        // The framework packs the 6-bit groups from the lowest bit of each byte upwards.
        accumulator |= static_cast<unsigned>(value) << bits;
        bits += 6;
        while (bits >= 8 && static_cast<long long>(bytes.size()) < byteCount)
        {
            bytes.push_back(static_cast<char>(accumulator & 0xFFu));
            accumulator >>= 8;
            bits -= 8;
        }
    }
    return true;
}
} // namespace velmor
