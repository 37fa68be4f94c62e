/*
 * Checks MemoryStream's treatment of positions beyond its data and its parsing of length-prefixed
 * strings. Seeking past the end lengthens the stream at once, and the gap reads as zeros. The
 * string table feeds raw bytes to readString(), including lengths that are negative, too large or
 * cut off, which must end in std::length_error.
 */
#include "core/streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using velmor::files::MemoryStream;

TEST(MemoryStreamTest, SeekPastEndExtendsWithZerosAndReadsStopAtLength)
{
    MemoryStream stream;
    const uint8_t data[] = {1, 2, 3, 4};
    EXPECT_EQ(stream.write(data, 4), 4);
    EXPECT_EQ(stream.getLength(), 4);
    EXPECT_EQ(stream.getPosition(), 4);

    // The seek alone moves the length from 4 to 10; bytes 4..9 are the gap.
    EXPECT_TRUE(stream.setPosition(10));
    EXPECT_EQ(stream.getLength(), 10);

    EXPECT_TRUE(stream.setPosition(2));
    uint8_t all[8];
    EXPECT_EQ(stream.read(all, 8), 8);
    EXPECT_EQ(std::vector<uint8_t>(all, all + 8), (std::vector<uint8_t>{3, 4, 0, 0, 0, 0, 0, 0}));

    EXPECT_TRUE(stream.setPosition(6));
    // Filled with nines so that the zeros compared below can only come from the read.
    uint8_t buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(stream.read(buffer, 8), 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(stream.getPosition(), 10);
    EXPECT_EQ(stream.read(buffer, 8), 0);
}

TEST(MemoryStreamTest, WritingAfterAGapKeepsTheZerosAndTheData)
{
    MemoryStream stream;
    stream.setPosition(3);
    const uint8_t data[] = {7, 8};
    stream.write(data, 2);
    stream.setPosition(0);
    uint8_t buffer[5];
    EXPECT_EQ(stream.read(buffer, 5), 5);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{0, 0, 0, 7, 8}));
}

TEST(MemoryStreamTest, HugeOrNegativePositionsCostNoMemory)
{
    MemoryStream stream;
    EXPECT_FALSE(stream.setPosition(-1));
    EXPECT_EQ(stream.getPosition(), 0);
    // No memory could back a length this close to 2^63, so the length has to be kept apart from
    // the bytes really held.
    const long long huge = std::numeric_limits<long long>::max() - 10;
    EXPECT_TRUE(stream.setPosition(huge));
    EXPECT_EQ(stream.getLength(), huge);
    EXPECT_TRUE(stream.setPosition(huge - 10));
    uint8_t buffer[16];
    // From huge - 10 only 10 bytes remain before the length, so a request for 16 is cut to 10.
    EXPECT_EQ(stream.read(buffer, 16), 10);
    const uint8_t data[] = {1};
    EXPECT_TRUE(stream.setPosition(huge));
    EXPECT_EQ(stream.write(data, 1), 0); // would overflow the position
    EXPECT_TRUE(stream.setPosition(0));
    EXPECT_EQ(stream.read(nullptr, 0), 0);
    EXPECT_EQ(stream.read(buffer, -5), 0);
}

TEST(MemoryStreamTest, ReadStringTable)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool throws;
        std::string expected;
    };
    // The prefix is a four-byte little-endian length. Sizes are passed explicitly, 4 + 3 = 7,
    // because a string built from a bare literal would stop at its first zero. The literals are
    // split before "abc" because a hex escape would swallow a, b and c as further digits. FF FF FF
    // FF is -1 as a signed length, and FF FF FF 7F is 2147483647.
    const Case cases[] = {
        {"abc",
         std::string("\x03\x00\x00\x00"
                     "abc",
                     7),
         false, "abc"},
        {"empty", std::string("\x00\x00\x00\x00", 4), false, ""},
        {"embedded zero",
         std::string("\x03\x00\x00\x00"
                     "a\0c",
                     7),
         false, std::string("a\0c", 3)},
        {"negative",
         std::string("\xFF\xFF\xFF\xFF"
                     "abc",
                     7),
         true, ""},
        {"longer than the stream",
         std::string("\xFF\xFF\xFF\x7F"
                     "abc",
                     7),
         true, ""},
        {"one byte short",
         std::string("\x04\x00\x00\x00"
                     "abc",
                     7),
         true, ""},
        {"truncated length", std::string("\x03\x00", 2), true, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryStream stream;
        stream.write(c.bytes.data(), static_cast<int>(c.bytes.size()));
        // Writing left the position at the end, where readString() would find no length to read.
        stream.setPosition(0);
        if (c.throws)
        {
            EXPECT_THROW(stream.readString(), std::length_error);
        }
        else
            EXPECT_EQ(stream.readString(), c.expected);
    }
}
} // namespace
