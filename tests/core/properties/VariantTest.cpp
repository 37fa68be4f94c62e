/*
 * Fixes the type, text and byte rules of a variant, whose type is set by the value it is built
 * from. Parsing text or bytes writes into that type, and a failed text parse throws and keeps the
 * old value. Reading asks for exactly the stored type. Copies refer to one value, so a change
 * through one shows in the other.
 */
#include "core/properties/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using velmor::Variant;

namespace
{
enum class Colour : int
{
    red = 1,
    green = 2
};

// Stands for types that are neither numbers nor text.
struct Record
{
    int a = 0;
};

template <typename T> std::string textOf(T value)
{
    return Variant(value).toString();
}
} // namespace

TEST(Variant, TextFormsOfScalars)
{
    EXPECT_EQ(textOf(0.1f), "0.100000");
    EXPECT_EQ(textOf(0.5f), "0.500000");
    EXPECT_EQ(textOf(-3.25f), "-3.250000");
    // Floating-point text has six fixed decimals, so a value as small as 1e-7 is written as zero
    // and cannot be read back.
    EXPECT_EQ(textOf(1e-7f), "0.000000");
    EXPECT_EQ(textOf(30.0), "30.000000");
    EXPECT_EQ(textOf(-42), "-42");
    EXPECT_EQ(textOf(true), "1");
    EXPECT_EQ(textOf(false), "0");
    EXPECT_EQ(textOf(std::string("abc")), "abc");
    EXPECT_EQ(textOf(Colour::green), "2");
}

TEST(Variant, ParsesTextLikeTheCLibrary)
{
    struct Case
    {
        const char* text;
        int expected;
    };
    // Leading blanks and trailing letters are tolerated, and leading zeros do not switch to octal:
    // "  0012" is 12, not 10.
    for (const Case& c : {Case{" 42abc", 42}, Case{"-7", -7}, Case{"+5", 5}, Case{"  0012", 12}})
    {
        Variant v(0);
        v.fromString(c.text);
        EXPECT_EQ(v.get<int>(), c.expected) << c.text;
    }

    Variant flag(false);
    // A bool is parsed as a number and anything but zero is true, which is why "yes" throws in the
    // next test.
    flag.fromString("2");
    EXPECT_TRUE(flag.get<bool>());
    flag.fromString("0");
    EXPECT_FALSE(flag.get<bool>());

    Variant real(0.0);
    real.fromString("  -1.5e3");
    EXPECT_DOUBLE_EQ(real.get<double>(), -1500.0);

    Variant single(0.0f);
    // 1e39 is above the largest float, about 3.4e38, and becomes infinity instead of throwing. A
    // double throws for 1e400, as the next test shows.
    single.fromString("1e39");
    EXPECT_TRUE(std::isinf(single.get<float>()));
    single.fromString("1e-7");
    EXPECT_EQ(Variant(single.get<float>()).toString(), "0.000000");

    Variant colour(Colour::red);
    // The number is not checked against the enumerators, so 99 is stored although Colour has no
    // such member.
    colour.fromString("99");
    EXPECT_EQ(static_cast<int>(colour.get<Colour>()), 99);
}

TEST(Variant, FailedParsesThrowAndKeepTheValue)
{
    Variant number(17);
    EXPECT_THROW(number.fromString("abc"), std::invalid_argument);
    EXPECT_THROW(number.fromString("99999999999"), std::out_of_range);
    EXPECT_EQ(number.get<int>(), 17);

    Variant flag(true);
    EXPECT_THROW(flag.fromString("yes"), std::invalid_argument);
    EXPECT_TRUE(flag.get<bool>());

    Variant real(2.5);
    EXPECT_THROW(real.fromString("x1"), std::invalid_argument);
    EXPECT_THROW(real.fromString("1e400"), std::out_of_range);
    EXPECT_DOUBLE_EQ(real.get<double>(), 2.5);
}

TEST(Variant, GetRequiresTheExactType)
{
    const Variant number(3);
    EXPECT_EQ(number.get<int>(), 3);
    // The unary plus turns each lambda into a plain function pointer. Without it the three lambdas
    // would have three different types and could not share one list.
    for (auto attempt : {+[](const Variant& v) { v.get<float>(); }, +[](const Variant& v) { v.get<Colour>(); },
                         +[](const Variant& v) { v.get<bool>(); }})
    {
        try
        {
            attempt(number);
            FAIL() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
        }
    }
    EXPECT_THROW(Variant().get<int>(), std::runtime_error);
}

TEST(Variant, CopiesShareTheValue)
{
    Variant original(std::string("one"));
    const Variant copy = original;
    // This compiles on a const copy because constness covers the handle and not the value it
    // shares.
    copy.fromString("two");
    EXPECT_EQ(original.get<std::string>(), "two");
    EXPECT_TRUE(copy.sharesValueWith(original));
}

TEST(Variant, ByteForms)
{
    EXPECT_EQ(Variant(1).toBinary(), (std::vector<unsigned char>{1, 0, 0, 0}));
    EXPECT_EQ(Variant(Colour::green).toBinary(), (std::vector<unsigned char>{2, 0, 0, 0}));
    EXPECT_EQ(Variant(true).toBinary(), (std::vector<unsigned char>{1}));
    EXPECT_EQ(Variant(1.0f).toBinary().size(), 4u);
    EXPECT_EQ(Variant(1.0).toBinary().size(), 8u);
    EXPECT_EQ(Variant(std::string("ab")).toBinary(), (std::vector<unsigned char>{'a', 'b'}));
    EXPECT_TRUE(Variant(std::string()).toBinary().empty());

    Variant number(0x11223344);
    // Short input replaces just the leading bytes, lowest first: 0xAA takes the place of 0x44 and
    // the other three stay.
    number.fromBinary({0xAA});
    EXPECT_EQ(number.get<int>(), 0x112233AA);
    number.fromBinary({1, 2, 3, 4, 5, 6, 7, 8}); // longer than the value: only the value's bytes
    EXPECT_EQ(number.get<int>(), 0x04030201);
}

TEST(Variant, RecordsHaveNoTextOrByteForm)
{
    Variant record(Record{5});
    EXPECT_EQ(record.toString(), "");
    EXPECT_TRUE(record.toBinary().empty());
    // Parsing into a type without a text form does nothing and does not throw, so a stays 5.
    record.fromString("9");
    EXPECT_EQ(record.get<Record>().a, 5);
}

TEST(Variant, TwoSignsAreNoNumber)
{
    // Each text has a second sign, some with a blank before or between the signs. All must be
    // refused for double, float and int alike, while the single signs after the loop must still
    // pass.
    for (const char* text : {"--5", "+-5", "-+5", "++5", " --5", "- -5"})
    {
        SCOPED_TRACE(text);
        Variant real(2.5);
        EXPECT_THROW(real.fromString(text), std::invalid_argument);
        EXPECT_EQ(real.get<double>(), 2.5);
        Variant single(1.5f);
        EXPECT_THROW(single.fromString(text), std::invalid_argument);
        Variant number(17);
        EXPECT_THROW(number.fromString(text), std::invalid_argument);
        EXPECT_EQ(number.get<int>(), 17);
    }
    Variant real(2.5);
    real.fromString(" -5");
    EXPECT_EQ(real.get<double>(), -5.0);
    real.fromString("+5");
    EXPECT_EQ(real.get<double>(), 5.0);
}
