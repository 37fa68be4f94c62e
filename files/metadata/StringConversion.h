#pragma once

#include <string>

namespace velmor
{
/** Text conversions at file boundaries; texts inside the system are UTF-8. Invalid input
    gives an empty result, never an exception. */
class StringConversion
{
public:
    /** UTF-8 to UTF-16 in native (little-endian) order, up to the first zero. */
    static std::u16string convertToUTF16(const std::string& text);
    /** UTF-16 units up to the first zero unit to UTF-8; a lone surrogate gives "". */
    static std::string convertFromUTF16(const std::u16string& text);

    /** ISO-8859-1 bytes up to the first zero byte to UTF-8. */
    static std::string convertFromLatin1(const std::string& text);
    /** UTF-8 to ISO-8859-1; characters outside it become '?'. Invalid UTF-8 gives "". */
    static std::string convertToLatin1(const std::string& text);
    /** True when every byte is below 0x80. */
    static bool isAscii(const std::string& text);

private:
    /** Decodes UTF-8 up to the first zero into code points; false for invalid input. */
    static bool decodeUTF8(const std::string& text, std::u32string& codePoints);
};
} // namespace velmor
