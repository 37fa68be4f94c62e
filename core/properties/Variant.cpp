#include "core/properties/Variant.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmor::detail
{
std::string intToString(int value)
{
    return std::to_string(value);
}

int intFromString(const std::string& text)
{
    // Same rules as std::stoi: leading blanks and a sign, stop at the first non-digit.
    return std::stoi(text, nullptr, 10);
}

std::string realToString(double value)
{
    // Fixed notation with six decimals, independent of the process locale.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        return {};
    return std::string(buffer, result.ptr);
}

double doubleFromString(const std::string& text)
{
    // Decimal or exponent notation with leading blanks and a sign, read the same
    // whatever locale the process runs in.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars takes a minus of its own: a second sign would slip through.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        throw std::invalid_argument("doubleFromString: no number in \"" + text + "\"");
    double value = 0.0;
    const char* first = text.data() + i;
    const auto result = std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument || result.ptr == first)
        throw std::invalid_argument("doubleFromString: no number in \"" + text + "\"");
    if (result.ec == std::errc::result_out_of_range)
        throw std::out_of_range("doubleFromString: out of range: \"" + text + "\"");
    return negative ? -value : value;
}

float floatFromString(const std::string& text)
{
    const double value = doubleFromString(text);
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

void copyBytesOver(void* value, std::size_t size, const std::vector<unsigned char>& bytes)
{
    // A shorter vector replaces the leading bytes; nothing is written past the value.
    std::memcpy(value, bytes.data(), std::min(size, bytes.size()));
}
} // namespace velmor::detail
