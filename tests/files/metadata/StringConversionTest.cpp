/*
 * Checks the conversions between UTF-8, UTF-16 and Latin-1: valid texts in both directions,
 * embedded zeros, malformed input and characters the target cannot hold.
 */
#include "files/metadata/StringConversion.h"

#include <gtest/gtest.h>

using velmor::StringConversion;

namespace
{
struct Utf16Case
{
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class StringConversionRoundTrip : public testing::TestWithParam<Utf16Case>
{
};

TEST_P(StringConversionRoundTrip, ConvertsBothWays)
{
    const auto& c = GetParam();
    EXPECT_EQ(StringConversion::convertToUTF16(c.utf8), c.utf16);
    EXPECT_EQ(StringConversion::convertFromUTF16(c.utf16), c.utf8);
}

// The astral case is U+1F3B5: less 0x10000 it is 0xF3B5, whose upper bits 0x3C give D83C and lower
// ten bits 0x3B5 give DFB5.
INSTANTIATE_TEST_SUITE_P(Texts, StringConversionRoundTrip,
                         testing::Values(Utf16Case{"empty", "", u""}, Utf16Case{"ascii", "Title", u"Title"},
                                         Utf16Case{"latin", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
                                         Utf16Case{"bmp", "\xE2\x82\xAC", u"\u20AC"},
                                         Utf16Case{"astral", "\xF0\x9F\x8E\xB5", std::u16string{0xD83C, 0xDFB5}}),
                         [](const testing::TestParamInfo<Utf16Case>& info) { return info.param.name; });

TEST(StringConversion, StopsAtTheFirstZero)
{
    // The explicit length keeps the zero and the letters after it in the input.
    EXPECT_EQ(StringConversion::convertToUTF16(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(StringConversion::convertFromUTF16(std::u16string(u"ab\0cd", 5)), "ab");
}

TEST(StringConversion, InvalidInputGivesEmptyText)
{
    // In order: a cut sequence, an overlong form, an encoded surrogate, a value above U+10FFFF, an
    // impossible byte and a stray continuation byte. The last shows that the valid start is
    // dropped too.
    const char* invalidUtf8[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"};
    for (const char* text : invalidUtf8)
        EXPECT_TRUE(StringConversion::convertToUTF16(text).empty()) << text;
    EXPECT_EQ(StringConversion::convertFromUTF16(std::u16string{0xD800, u'a'}), "");
    EXPECT_EQ(StringConversion::convertFromUTF16(std::u16string{u'a', 0xDC00}), "");
    EXPECT_EQ(StringConversion::convertFromUTF16(std::u16string{0xD800}), "");
}

TEST(StringConversion, Latin1BothWays)
{
    EXPECT_EQ(StringConversion::convertFromLatin1("caf\xE9"), "caf\xC3\xA9");
    // The euro sign does not exist in Latin-1 and becomes a question mark.
    EXPECT_EQ(StringConversion::convertToLatin1("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 ?");
}
} // namespace
