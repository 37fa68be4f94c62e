#pragma once

#include <cstdint>
#include <string>

namespace velmor::riff
{
/** A four-character chunk id as it stands in the file, compared and ordered as one
    little-endian 32-bit integer. */
struct RiffSpecifier
{
    constexpr RiffSpecifier() = default;
    /** From a four-character literal such as "fmt ". */
    constexpr RiffSpecifier(const char (&id)[5])
        : value(static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) |
                static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 8 |
                static_cast<std::uint32_t>(static_cast<unsigned char>(id[2])) << 16 |
                static_cast<std::uint32_t>(static_cast<unsigned char>(id[3])) << 24)
    {
    }

    static RiffSpecifier fromBytes(const unsigned char* bytes)
    {
        RiffSpecifier id;
        id.value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                   static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        return id;
    }

    /** The first four characters of text, padded with zero bytes. */
    static RiffSpecifier fromString(const std::string& text)
    {
        unsigned char bytes[4] = {};
        for (size_t i = 0; i < 4 && i < text.size(); ++i)
            bytes[i] = static_cast<unsigned char>(text[i]);
        return fromBytes(bytes);
    }

    /** The characters up to the first zero byte. */
    std::string toString() const
    {
        std::string text;
        for (int i = 0; i < 4; ++i)
        {
            const char c = static_cast<char>((value >> (8 * i)) & 0xFF);
            if (c == 0)
                break;
            text += c;
        }
        return text;
    }

    void toBytes(unsigned char* bytes) const
    {
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }

    constexpr bool operator==(const RiffSpecifier& other) const { return value == other.value; }
    constexpr bool operator!=(const RiffSpecifier& other) const { return value != other.value; }
    constexpr bool operator<(const RiffSpecifier& other) const { return value < other.value; }

    std::uint32_t value = 0;
};
} // namespace velmor::riff
