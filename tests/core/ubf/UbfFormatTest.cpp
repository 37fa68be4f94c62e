/*
 * Pins down the byte layout that UbfWriter produces and the search rules that UbfReader follows on
 * well-formed files. The tests write objects and lists into a memory stream, then inspect the raw
 * bytes, read a copy back, or do both. Objects and lists are opened and closed in nested pairs,
 * and a list is closed even when entering it returned 0. The bool passed when entering chooses
 * between searching from the start of the current scope and going on from the current position.
 */
#include "core/streams/MemoryStream.h"
#include "core/ubf/Ubf.h"
#include "core/ubf/UbfReader.h"
#include "core/ubf/UbfWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ubfFormatTest
{
namespace
{
using velmor::UUID;
using velmor::files::MemoryStream;
using velmor::files::UbfReader;
using velmor::files::UbfWriter;

const UUID typeA(0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55});
const UUID typeB(0xAAAAAAAA, 0xBBBB, 0x4CCC, {0x8D, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
const UUID elementType(0x01020304, 0x0506, 0x4708, {0x89, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10});

// Returns the whole stream whatever its current position. It rewinds to read, so the position has
// moved to the end afterwards.
std::vector<uint8_t> bytesOf(MemoryStream& stream)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.getLength()));
    stream.setPosition(0);
    stream.read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// Copies the value out because a field may sit at an unaligned offset, such as an int64_t at 20.
// Nothing checks the range: offset plus sizeof(T) must lie within bytes. The value is read in the
// byte order of the machine.
template <typename T> T fieldAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Writes one complete object. The exit belongs to the enter, and the next object or list may only
// start after it.
void writeObject(UbfWriter& writer, const UUID& type, const std::string& content)
{
    auto out = writer.enterSingleObject(type);
    out->write(content.data(), static_cast<int>(content.size()));
    writer.exitSingleObject();
}

std::string readAll(velmor::files::InputStream& in)
{
    std::string text(static_cast<size_t>(in.getLength()), '\0');
    in.setPosition(0);
    // A negative result from read is raised to 0 and a short read shrinks the text, so a failure
    // shows up as missing characters and not as trailing zeros.
    text.resize(static_cast<size_t>(std::max(0, in.read(text.data(), static_cast<int>(text.size())))));
    return text;
}

// Gives the reader a stream of its own, so its seeking can't disturb the position the writer works
// with. Writing the copy leaves it at its end, hence the rewind.
std::shared_ptr<MemoryStream> readBack(MemoryStream& written)
{
    auto copy = std::make_shared<MemoryStream>();
    const auto bytes = bytesOf(written);
    copy->write(bytes.data(), static_cast<int>(bytes.size()));
    copy->setPosition(0);
    return copy;
}

TEST(UbfFormatTest, EmptyFileIsTheMagicAndHoldsNothing)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer(stream);
    EXPECT_EQ(bytesOf(*stream), (std::vector<uint8_t>{'U', 'B', 'R', 'F'}));

    UbfReader reader(readBack(*stream));
    EXPECT_TRUE(reader.isValid());
    EXPECT_EQ(reader.enterSingleObject(typeA, true), nullptr);
    EXPECT_EQ(reader.enterObjectList(elementType, true), 0);
    reader.exitObjectList();
    // Reaching the end of the file exactly where a header could start is an ordinary miss and not
    // damage.
    EXPECT_FALSE(reader.isCorrupt());
}

TEST(UbfFormatTest, SingleObjectLayout)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer(stream);
    writeObject(writer, typeA, std::string("\x01\x02\x03", 3));

    const auto bytes = bytesOf(*stream);
    // 4 bytes of magic, 16 of type, 8 of length and 3 of content make 31. This is an ASSERT
    // because the lines below index into the vector and would read past a shorter one.
    ASSERT_EQ(bytes.size(), 31u);
    const auto typeBytes = typeA.toBytes();
    EXPECT_TRUE(std::equal(typeBytes.begin(), typeBytes.end(), bytes.begin() + 4));
    // The length sits at 4 + 16 = 20 and counts the content alone, without the 24 bytes of type
    // and length before it. The content starts at 28.
    EXPECT_EQ(fieldAt<int64_t>(bytes, 20), 3);
    EXPECT_EQ(bytes[28], 1);
    EXPECT_EQ(bytes[30], 3);
}

TEST(UbfFormatTest, ListCountsSingleObjectsAndNestedListsAlike)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer(stream);
    writer.enterObjectList(elementType);
    writeObject(writer, typeA, "first");
    writeObject(writer, typeA, "second");
    writer.enterObjectList(elementType);
    writeObject(writer, typeB, "inner");
    writer.exitObjectList();
    writer.exitObjectList();

    const auto bytes = bytesOf(*stream);
    const auto listId = velmor::files::ubf::objectListId.toBytes();
    // A list is stored like an object whose type is objectListId. Its content starts with the
    // element type and the count, followed by the entries.
    EXPECT_TRUE(std::equal(listId.begin(), listId.end(), bytes.begin() + 4));
    EXPECT_EQ(fieldAt<int64_t>(bytes, 20), static_cast<int64_t>(bytes.size() - 28));
    // The count follows the 16-byte element type, at offset 44. It is 3 for two objects and one
    // nested list; the object inside the nested list belongs to that list's own count.
    EXPECT_EQ(fieldAt<int32_t>(bytes, 28 + 16), 3);

    UbfReader reader(readBack(*stream));
    ASSERT_EQ(reader.enterObjectList(elementType, true), 3);
    for (const char* expected : {"first", "second"})
    {
        auto in = reader.enterSingleObject(typeA, false);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(readAll(*in), expected);
        reader.exitSingleObject();
    }
    // Passing false goes on after the second object. The inner list has to be left before the
    // outer one.
    ASSERT_EQ(reader.enterObjectList(elementType, false), 1);
    auto inner = reader.enterSingleObject(typeB, false);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(readAll(*inner), "inner");
    reader.exitSingleObject();
    reader.exitObjectList();
    reader.exitObjectList();
    EXPECT_FALSE(reader.isCorrupt());
}

TEST(UbfFormatTest, SameTypeObjectsAreFoundInTurnAndAgainFromScopeStart)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer(stream);
    writeObject(writer, typeA, "one");
    writeObject(writer, typeB, "other");
    writeObject(writer, typeA, "two");

    UbfReader reader(readBack(*stream));
    auto first = reader.enterSingleObject(typeA, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(readAll(*first), "one");
    reader.exitSingleObject();
    // Goes on behind the first match and skips the typeB object in between. A third search finds
    // nothing, and only passing true brings back the first object.
    auto second = reader.enterSingleObject(typeA, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(readAll(*second), "two");
    reader.exitSingleObject();
    EXPECT_EQ(reader.enterSingleObject(typeA, false), nullptr);

    auto again = reader.enterSingleObject(typeA, true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(readAll(*again), "one");
}

// A caller can't tell an object of length 0 from one that is absent, and neither counts as
// corruption.
TEST(UbfFormatTest, EmptyObjectCountsAsNotFound)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer(stream);
    writeObject(writer, typeA, "");

    UbfReader reader(readBack(*stream));
    EXPECT_EQ(reader.enterSingleObject(typeA, true), nullptr);
    EXPECT_FALSE(reader.isCorrupt());
}

TEST(UbfFormatTest, ListOfAnotherElementTypeIsNotEnteredButStillNeedsItsExit)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer(stream);
    writer.enterObjectList(typeB);
    writeObject(writer, typeA, "x");
    writer.exitObjectList();
    writeObject(writer, typeA, "after");

    UbfReader reader(readBack(*stream));
    EXPECT_EQ(reader.enterObjectList(elementType, true), 0);
    reader.exitObjectList();
    // The body scope is intact, but a list that is not found leaves the search at its end.
    EXPECT_EQ(reader.enterSingleObject(typeA, false), nullptr);
    // Finds the object after the list and not the one with content x inside it, so a search steps
    // over a list as a whole.
    auto after = reader.enterSingleObject(typeA, true);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(readAll(*after), "after");
}

TEST(UbfFormatTest, StreamWithoutMagicIsInvalidAndFindsNothing)
{
    auto stream = std::make_shared<MemoryStream>();
    // One wrong letter in the magic is enough to make the reader invalid. Its methods can still be
    // called and report nothing found.
    const std::string text = "UBRX" + std::string(40, '\0');
    stream->write(text.data(), static_cast<int>(text.size()));
    stream->setPosition(0);
    UbfReader reader(stream);
    EXPECT_FALSE(reader.isValid());
    EXPECT_EQ(reader.enterSingleObject(velmor::stock_uuids::emptyUUID, true), nullptr);
    EXPECT_EQ(reader.enterObjectList(velmor::stock_uuids::emptyUUID, true), 0);
    reader.exitObjectList();
}

TEST(UbfFormatTest, ObjectWindowStopsAtTheObjectEnd)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer(stream);
    writeObject(writer, typeA, "abc");
    writeObject(writer, typeB, "defgh");

    UbfReader reader(readBack(*stream));
    auto in = reader.enterSingleObject(typeA, true);
    ASSERT_NE(in, nullptr);
    // Larger than the object, so a read that ran on would return more than 3 bytes and bring in
    // the next header. The zero fill ends the text for the std::string below.
    char buffer[16] = {};
    EXPECT_EQ(in->read(buffer, sizeof(buffer)), 3);
    EXPECT_EQ(std::string(buffer), "abc");
}
} // namespace
} // namespace ubfFormatTest
