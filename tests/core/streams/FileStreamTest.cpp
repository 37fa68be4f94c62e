/*
 * Checks how FileStream opens, positions, flushes and reports failures, using real files in a
 * ScratchFolder. A table drives the open rules for combinations of access and mode; the other
 * tests cover the throwing constructor, the position shared by reads and writes, remembered write
 * errors and syncing in the background. The results are mostly confirmed outside the stream, with
 * exists() and contentOf(), after the stream has been closed.
 */
#include "core/streams/FileStream.h"

#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace fileStreamTest
{
namespace
{
using velmor::files::File;
using velmor::files::FileStream;
using Access = FileStream::FileAccess;
using Mode = FileStream::FileOpenMode;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Uses stat(), so it is also true for folders and device nodes, which the /dev/full check relies
// on.
bool exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

void putFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

TEST(FileStreamTest, OpenTable)
{
    // One row of the open rules. createsMissing matters only where the file was absent and the
    // open succeeds, and canRead is exercised only together with keepsContent. Write access
    // empties an existing file even with OpenExisting, while Read and ReadWrite keep it unless the
    // mode is CreateAlways.
    struct Case
    {
        Access access;
        Mode mode;
        bool fileExists;
        bool opens;
        bool createsMissing;
        bool keepsContent;
        bool canRead;
    };
    const Case cases[] = {
        {Access::Read, Mode::OpenExisting, false, false, false, false, false},
        {Access::Read, Mode::OpenExisting, true, true, false, true, true},
        {Access::Read, Mode::OpenAlways, false, true, true, false, true},
        {Access::Read, Mode::OpenAlways, true, true, false, true, true},
        {Access::Read, Mode::CreateAlways, true, true, false, false, true},
        {Access::Write, Mode::OpenExisting, false, false, false, false, false},
        {Access::Write, Mode::OpenExisting, true, true, false, false, false},
        {Access::Write, Mode::OpenAlways, false, true, true, false, false},
        {Access::Write, Mode::CreateAlways, true, true, false, false, false},
        {Access::ReadWrite, Mode::OpenExisting, false, false, false, false, false},
        {Access::ReadWrite, Mode::OpenAlways, false, true, true, false, true},
        {Access::ReadWrite, Mode::OpenAlways, true, true, false, true, true},
        {Access::ReadWrite, Mode::CreateAlways, true, true, false, false, true},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(index++);
        zelvane::test::ScratchFolder folder;
        const std::string path = folder.child("file.bin");
        if (c.fileExists)
            putFile(path, "old content");
        FileStream stream;
        ASSERT_EQ(stream.open(File(path), c.access, c.mode), c.opens);
        if (!c.opens)
        {
            // The rows that fail all start without the file, so this shows that a refused open
            // leaves no empty file behind.
            EXPECT_FALSE(exists(path));
            continue;
        }
        if (!c.fileExists)
        {
            EXPECT_EQ(exists(path), c.createsMissing);
        }
        // "old content" is 11 bytes long; a created or emptied file has length 0.
        EXPECT_EQ(stream.getLength(), c.keepsContent ? 11 : 0);
        char buffer[4];
        if (c.canRead && c.keepsContent)
        {
            EXPECT_EQ(stream.read(buffer, 4), 4);
        }
        stream.close();
        EXPECT_EQ(contentOf(path), c.keepsContent ? "old content" : "");
    }
}

TEST(FileStreamTest, OpeningConstructorThrowsInvalidFileName)
{
    zelvane::test::ScratchFolder folder;
    // Caught by hand rather than with EXPECT_THROW because the message is compared too. FAIL() is
    // reached only if the constructor does not throw.
    try
    {
        FileStream stream(File(folder.child("missing")), Access::Read, Mode::OpenExisting);
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Invalid file name");
    }
    // CreateAlways makes a missing file but not the missing folders above it.
    EXPECT_THROW(FileStream(File(folder.child("no/such/folder/file")), Access::Write, Mode::CreateAlways),
                 std::invalid_argument);
}

TEST(FileStreamTest, ReadWriteShareOnePositionAndLengthCountsAfterFlush)
{
    zelvane::test::ScratchFolder folder;
    FileStream stream(File(folder.child("rw.bin")), Access::ReadWrite, Mode::CreateAlways);
    EXPECT_EQ(stream.write("abcdef", 6), 6);
    EXPECT_EQ(stream.getPosition(), 6);
    stream.flush();
    EXPECT_EQ(stream.getLength(), 6);
    EXPECT_TRUE(stream.setPosition(2));
    // Zero-filled so that the text ends by itself: from position 2 of 6 bytes the read delivers 4,
    // and buffer[4] is still 0 when the string is built.
    char buffer[8] = {};
    EXPECT_EQ(stream.read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer), "cdef");
    EXPECT_FALSE(stream.setPosition(-1));
}

TEST(FileStreamTest, WriteFailureIsRemembered)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // On Linux every write to /dev/full fails with ENOSPC, which gives a full disk without filling
    // one.
    FileStream stream(File("/dev/full"), Access::Write, Mode::OpenExisting);
    std::string block(1 << 16, 'x');
    stream.write(block.data(), static_cast<int>(block.size()));
    // The result of write() is left unchecked because buffered bytes may fail only when they are
    // pushed out. After the flush the failure has to be on record, and sync() must keep reporting
    // it.
    stream.flush();
    EXPECT_TRUE(stream.hasFailed());
    EXPECT_NE(stream.getFailureCode(), 0);
    EXPECT_FALSE(stream.sync());
}
} // namespace

namespace
{
// Syncs in the background every few pages: what was written arrives whole, whether the
// stream is synced or only closed, and the stream can be opened again at once.
TEST(FileStreamTest, WriteBehindKeepsEveryByte)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("behind.bin");
    std::string content;
    // Since 31 % 26 is 5, the letters run a, f, k and so on, repeating every 26 bytes.
    // Neighbouring blocks of 1000 bytes therefore differ: byte 0 is 'a' and byte 1000 is 'i', so a
    // lost or swapped block shows up.
    for (int i = 0; i < 300'000; ++i)
        content += static_cast<char>('a' + (i * 31) % 26);
    for (const bool synced : {true, false})
    {
        FileStream stream(File(path), Access::ReadWrite, Mode::CreateAlways);
        stream.setWriteBehind(4096);
        // The content length must stay a multiple of 1000, as 300000 is; otherwise the last write
        // would read past the end of the string.
        for (size_t at = 0; at < content.size(); at += 1000)
            ASSERT_EQ(stream.write(content.data() + at, 1000), 1000);
        if (synced)
        {
            EXPECT_TRUE(stream.sync());
        }
        stream.close();
        EXPECT_FALSE(stream.hasFailed());
        EXPECT_EQ(contentOf(path), content) << (synced ? "synced" : "closed");
    }
}
} // namespace
} // namespace fileStreamTest
