/*
 * Feeds UbfReader files whose lengths, counts or sizes are wrong and checks that searches end as
 * not found, with the corrupt flag set where the structure is damaged. Builder assembles such
 * files byte by byte, since UbfWriter fills in the structure itself. One test runs a table of
 * hand-made cases, one repeats the idea with a file on disk, and one changes or cuts a good file
 * at each position. The first and last also pass their bytes to walkUbf, which must return without
 * crashing.
 */
#include "core/streams/FileStream.h"
#include "core/streams/MemoryStream.h"
#include "core/ubf/Ubf.h"
#include "core/ubf/UbfReader.h"
#include "core/ubf/UbfWriter.h"
#include "tests/fuzz/UbfReaderWalk.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ubfMalformedInputTest
{
namespace
{
using velmor::UUID;
using velmor::files::MemoryStream;
using velmor::files::UbfReader;
using Bytes = std::vector<uint8_t>;

// Taken from the header that declares walkUbf, so the files built here and the walk work with the
// same identifiers.
const UUID typeA = zelvane::fuzz::walkItemType;
const UUID elementType = zelvane::fuzz::walkElementType;

// Appends pieces after the magic and never compares a stated length with what follows, which is
// what lets it describe damaged files. Calls are chained on a temporary, so bytes must be copied
// out within the same expression, as the cases below do.
struct Builder
{
    Builder() { bytes.assign({'U', 'B', 'R', 'F'}); }

    Bytes bytes;

    Builder& uuid(const UUID& id)
    {
        const auto image = id.toBytes();
        bytes.insert(bytes.end(), image.begin(), image.end());
        return *this;
    }
    // Appends the value as it lies in memory, so the type decides the width. Calls with a literal
    // name it explicitly, as in field<int32_t>(-1).
    template <typename T> Builder& field(T value)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
        return *this;
    }
    // Writes only the 24-byte header. Content has to be added separately, and the length may
    // disagree with it.
    Builder& object(const UUID& type, int64_t length) { return uuid(type).field(length); }
    // Writes 44 bytes: type, length, element type and count. The length includes the last two, so
    // a list without entries has length 20.
    Builder& list(int64_t length, const UUID& element, int32_t count)
    {
        return uuid(velmor::files::ubf::objectListId).field(length).uuid(element).field(count);
    }
    Builder& raw(size_t count, uint8_t value = 0xAB)
    {
        bytes.insert(bytes.end(), count, value);
        return *this;
    }
};

std::shared_ptr<MemoryStream> streamOf(const Bytes& bytes)
{
    auto stream = std::make_shared<MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    stream->setPosition(0);
    return stream;
}

// The check does the searching and holds the expectations for it; corrupt is the state the reader
// must be in afterwards.
struct MalformedCase
{
    const char* name;
    Bytes bytes;
    std::function<void(UbfReader&)> check;
    bool corrupt;
};

void expectNoObject(UbfReader& reader)
{
    EXPECT_EQ(reader.enterSingleObject(typeA, true), nullptr);
}

void expectEmptyList(UbfReader& reader)
{
    EXPECT_EQ(reader.enterObjectList(elementType, true), 0);
    reader.exitObjectList();
}

const int64_t int64Max = std::numeric_limits<int64_t>::max();

std::vector<MalformedCase> malformedCases()
{
    // The overflow case uses another type than the one searched for, so the reader has to compute
    // where the object ends: content at 28 plus int64Max - 10 exceeds the range of int64_t. The
    // trailing bytes case leaves 5 bytes where a header needs 24. A truncated magic makes the file
    // invalid but not corrupt.
    return {
        {"truncated magic", Bytes{'U', 'B', 'R'}, expectNoObject, false},
        {"negative length", Builder().object(typeA, -1).raw(8).bytes, expectNoObject, true},
        {"most negative length", Builder().object(typeA, std::numeric_limits<int64_t>::min()).raw(8).bytes,
         expectNoObject, true},
        {"huge length", Builder().object(typeA, int64Max).raw(8).bytes, expectNoObject, true},
        {"length whose end overflows", Builder().object(zelvane::fuzz::walkOtherType, int64Max - 10).raw(40).bytes,
         expectNoObject, true},
        {"length one byte past the end", Builder().object(typeA, 4).raw(3).bytes, expectNoObject, true},
        {"length 24 bytes past the end", Builder().object(typeA, 24).raw(0).bytes, expectNoObject, true},
        {"truncated header", Builder().uuid(typeA).raw(3).bytes, expectNoObject, true},
        {"trailing bytes after a good object", Builder().object(zelvane::fuzz::walkOtherType, 2).raw(2).raw(5).bytes,
         expectNoObject, true},
        {"list count far beyond its content", Builder().list(20 + 24, elementType, 0x7FFFFFFF).object(typeA, 0).bytes,
         [](UbfReader& reader)
         {
             // The list content is 44 bytes, 20 of them for element type and count. The remaining
             // 24 fit one header at most, so the stated 0x7FFFFFFF is cut down to 1.
             EXPECT_EQ(reader.enterObjectList(elementType, true), 1);
             reader.exitObjectList();
         },
         true},
        {"negative list count", Builder().list(20, elementType, -5).bytes, expectEmptyList, true},
        {"list too short for its element type", Builder().object(velmor::files::ubf::objectListId, 8).raw(8).bytes,
         expectEmptyList, true},
        {"nested list longer than its parent",
         Builder().list(20 + 44, elementType, 1).list(1000, elementType, 1).object(typeA, 0).bytes,
         [](UbfReader& reader)
         {
             ASSERT_EQ(reader.enterObjectList(elementType, true), 1);
             // The outer list has 44 bytes for entries, while the inner one claims 1000. Both
             // levels are still left in order, although the inner one returned 0.
             EXPECT_EQ(reader.enterObjectList(elementType, false), 0);
             reader.exitObjectList();
             reader.exitObjectList();
         },
         true},
        {"object reaching out of its list",
         Builder().list(20 + 24 + 2, elementType, 1).object(typeA, 10).raw(2).raw(30).bytes,
         [](UbfReader& reader)
         {
             ASSERT_EQ(reader.enterObjectList(elementType, true), 1);
             // The object claims 10 bytes. The file has 32 left but the list only 2, so the bound
             // that matters is the end of the list.
             EXPECT_EQ(reader.enterSingleObject(typeA, false), nullptr);
             reader.exitSingleObject();
             reader.exitObjectList();
         },
         true},
        {"string length beyond its object", Builder().object(typeA, 8).field<int32_t>(0x7FFFFFFF).raw(4).bytes,
         [](UbfReader& reader)
         {
             auto in = reader.enterSingleObject(typeA, true);
             ASSERT_NE(in, nullptr);
             // The object itself is well formed, so it is found and the reader isn't corrupt. The
             // string length inside it exceeds the 4 bytes left in the object and is refused by
             // readString.
             EXPECT_THROW(in->readString(), std::length_error);
         },
         false},
        {"negative string length", Builder().object(typeA, 8).field<int32_t>(-1).raw(4).bytes,
         [](UbfReader& reader)
         {
             auto in = reader.enterSingleObject(typeA, true);
             ASSERT_NE(in, nullptr);
             EXPECT_THROW(in->readString(), std::length_error);
         },
         false},
    };
}

TEST(UbfMalformedInputTest, DamagedLengthsEndSearchesAsNotFound)
{
    for (const auto& c : malformedCases())
    {
        SCOPED_TRACE(c.name);
        UbfReader reader(streamOf(c.bytes));
        c.check(reader);
        // Asked only after the check, because the searches are what come across the damage.
        EXPECT_EQ(reader.isCorrupt(), c.corrupt);
        // Whatever else a reader may try on it ends too.
        zelvane::fuzz::walkUbf(c.bytes.data(), c.bytes.size());
    }
}

TEST(UbfMalformedInputTest, DamagedFileOnDiskIsReadWithoutTrustingItsLengths)
{
    zelvane::test::ScratchFolder folder;
    // The block below destroys the output stream before the same file is opened for reading.
    const velmor::files::File file(folder.child("damaged.ubf"));
    {
        velmor::files::FileStream out(file, velmor::files::FileStream::FileAccess::Write,
                                      velmor::files::FileStream::FileOpenMode::CreateAlways);
        const auto bytes = Builder().list(int64Max, elementType, 0x7FFFFFFF).raw(100).bytes;
        out.write(bytes.data(), static_cast<int>(bytes.size()));
    }
    auto in = std::make_shared<velmor::files::FileStream>(file, velmor::files::FileStream::FileAccess::Read,
                                                          velmor::files::FileStream::FileOpenMode::OpenExisting);
    UbfReader reader(in);
    EXPECT_TRUE(reader.isValid());
    // Here the list length itself runs past the end of the file, so the list isn't entered at all,
    // unlike the case where only the count was too large. The magic is intact, so the reader
    // remains valid.
    EXPECT_EQ(reader.enterObjectList(elementType, true), 0);
    reader.exitObjectList();
    EXPECT_TRUE(reader.isCorrupt());
}

// Every single-byte change and truncation of a good file must be read safely.
TEST(UbfMalformedInputTest, MutatedGoodFilesAreReadSafely)
{
    auto stream = std::make_shared<MemoryStream>();
    {
        velmor::files::UbfWriter writer(stream);
        writer.enterObjectList(elementType);
        for (int i = 0; i < 3; ++i)
        {
            auto out = writer.enterSingleObject(i % 2 == 0 ? typeA : zelvane::fuzz::walkOtherType);
            const std::string text = "item";
            // Each text is stored behind an int32_t length, giving the walk a string field whose
            // length can be damaged as well.
            const auto length = static_cast<int32_t>(text.size());
            out->write(&length, sizeof(length));
            out->write(text.data(), length);
            writer.exitSingleObject();
        }
        writer.exitObjectList();
    }
    Bytes good(static_cast<size_t>(stream->getLength()));
    stream->setPosition(0);
    stream->read(good.data(), static_cast<int>(good.size()));

    // A fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (size_t position = 0; position < good.size(); ++position)
    {
        for (const uint8_t value :
             {uint8_t(0x00), uint8_t(0x7F), uint8_t(0x80), uint8_t(0xFF), static_cast<uint8_t>(random())})
        {
            // Starts from the good bytes again, so that exactly one position is touched at a time
            // and changes don't add up.
            Bytes mutated = good;
            mutated[position] = value;
            zelvane::fuzz::walkUbf(mutated.data(), mutated.size());
        }
        // Passes only the first position bytes, from an empty file up to one byte short of the
        // whole.
        zelvane::fuzz::walkUbf(good.data(), position);
    }
}
} // namespace
} // namespace ubfMalformedInputTest
