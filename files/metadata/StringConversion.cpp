/*
 * Converts text between the system's UTF-8 and the UTF-16 and ISO-8859-1 of files. Both
 * conversions out of UTF-8 run the strict decodeUTF8 first and then map its code points one by
 * one; both conversions into UTF-8 feed code points to appendUTF8. Except in isAscii, a zero ends
 * the text, and whatever follows it is dropped unchecked. An empty result can mean empty input as
 * well as malformed input.
 */
#include "files/metadata/StringConversion.h"

namespace velmor
{
bool StringConversion::decodeUTF8(const std::string& text, std::u32string& codePoints)
{
    codePoints.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size && bytes[i] != 0)
    {
        const unsigned char lead = bytes[i];
        int extra;
        char32_t value;
        // Smallest code point that needs this sequence length: C0 80 would decode to 0, below
        // 0x80, and is refused.
        char32_t minimum;
        if (lead < 0x80)
        {
            codePoints.push_back(lead);
            ++i;
            continue;
        }
        // The lead's high bits tell how many continuation bytes follow, its remaining bits start
        // the value. A stray continuation byte such as 0x80 matches no pattern and fails.
        if ((lead & 0xE0) == 0xC0)
        {
            extra = 1;
            value = lead & 0x1F;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2;
            value = lead & 0x0F;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        else
            return false;
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // text fails before it is read.
        if (i + static_cast<size_t>(extra) >= size)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = bytes[i + static_cast<size_t>(k)];
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts with 0x03 and ends as (0x03 << 6)
            // | 0x29 = 0xE9.
            value = (value << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        codePoints.push_back(value);
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

std::u16string StringConversion::convertToUTF16(const std::string& text)
{
    std::u32string codePoints;
    if (!decodeUTF8(text, codePoints))
        return {};
    std::u16string result;
    result.reserve(codePoints.size());
    for (const char32_t c : codePoints)
    {
        if (c < 0x10000)
            result.push_back(static_cast<char16_t>(c));
        else
        {
            // U+1F600 leaves 0xF600 here: its upper ten bits, 0x3D, give D83D and its lower ten,
            // 0x200, give DE00.
            const char32_t v = c - 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return result;
}

namespace
{
// Checks nothing itself: c must be at most 0x10FFFF and no surrogate, which the callers ensure.
void appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else if (c < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
} // namespace

std::string StringConversion::convertFromUTF16(const std::u16string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i)
    {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            appendUTF8(result, c);
            // Steps over the low surrogate, which the next round would otherwise take for a lone
            // one and return "".
            ++i;
        }
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            return {};
        else
            appendUTF8(result, unit);
    }
    return result;
}

std::string StringConversion::convertFromLatin1(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (const char byte : text)
    {
        if (byte == 0)
            break;
        // Latin-1 values equal their code points. Without the cast, 0xE9 in a signed char would
        // widen to 0xFFFFFFE9.
        appendUTF8(result, static_cast<unsigned char>(byte));
    }
    return result;
}

std::string StringConversion::convertToLatin1(const std::string& text)
{
    std::u32string codePoints;
    if (!decodeUTF8(text, codePoints))
        return {};
    std::string result;
    result.reserve(codePoints.size());
    for (const char32_t c : codePoints)
        result.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return result;
}

bool StringConversion::isAscii(const std::string& text)
{
    for (const char byte : text)
    {
        if (static_cast<unsigned char>(byte) >= 0x80)
            return false;
    }
    return true;
}
} // namespace velmor
