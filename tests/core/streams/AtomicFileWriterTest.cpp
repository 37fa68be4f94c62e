/*
 * Checks that a save through AtomicFileWriter shows at its target path only once commit()
 * succeeds. Each test works in its own ScratchFolder, writes through getStream(), and then looks
 * at the folder from outside: contentOf() reads what the path holds and entriesIn() reveals
 * leftover temporary files. The disk-full case lowers a limit of the whole process through
 * FileSizeLimit, so that limit must be lifted again before the old file is examined.
 */
#include "core/streams/AtomicFileWriter.h"
#include "core/ubf/UbfWriter.h"

#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace atomicFileWriterTest
{
namespace
{
using velmor::files::AtomicFileWriter;
using velmor::files::File;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Skips the "." and ".." entries that readdir() reports for each folder. A folder that cannot be
// opened counts as 0, just like an empty one.
int entriesIn(const std::string& folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (auto* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

/** Lowers the file-size limit of this process, so writes past it fail as on a full disk. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write call returns an error instead.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Only the soft limit is lowered. The hard limit stays as copied, because an unprivileged
        // process could not raise it again in the destructor.
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // The handler comes back after the limit, so the default action is not in force while the
        // low limit still applies.
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST(AtomicFileWriterTest, CommitReplacesTheFileAndKeepsItsPermissions)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("settings.bin");
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0640);

    AtomicFileWriter writer{File(path)};
    writer.getStream()->write("new content", 11);
    EXPECT_EQ(contentOf(path), "old");
    ASSERT_TRUE(writer.commit()) << writer.getError();
    EXPECT_EQ(contentOf(path), "new content");
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file-type bits of st_mode. Mode 0640 differs from the 0644 that a plain
    // creation gives under the common umask 022, so a match means the mode was carried over.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(entriesIn(folder.path()), 1);
}

TEST(AtomicFileWriterTest, NewFileIsCreatedAndAbandonedSaveLeavesNothing)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("new.bin");
    {
        AtomicFileWriter writer{File(path)};
        writer.getStream()->write("abc", 3);
        EXPECT_EQ(entriesIn(folder.path()), 1); // only the temporary file
    }
    EXPECT_EQ(entriesIn(folder.path()), 0);

    AtomicFileWriter writer{File(path)};
    writer.getStream()->write("abc", 3);
    ASSERT_TRUE(writer.commit());
    EXPECT_EQ(contentOf(path), "abc");
    EXPECT_FALSE(writer.commit());
}

TEST(AtomicFileWriterTest, FailedWriteOnAFullDiskKeepsTheOldFileAndReportsFailure)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("clip.ubf");
    const std::string old(100, 'o');
    std::ofstream(path, std::ios::binary) << old;

    {
        AtomicFileWriter writer{File(path)};
        // Declared after the writer, so it is destroyed first and the writer is cleaned up under
        // the normal limit. The loop below sends 100 * 1000 = 100000 bytes, far past 4096.
        FileSizeLimit limit(4096);
        // The writers ignore write counts, as the object writer does.
        velmor::files::UbfWriter ubf(writer.getStream());
        auto object = ubf.enterSingleObject(velmor::UUID());
        const std::string block(1000, 'x');
        for (int i = 0; i < 100; ++i)
            object->write(block.data(), static_cast<int>(block.size()));
        ubf.exitSingleObject();
        EXPECT_FALSE(writer.commit());
        EXPECT_FALSE(writer.getError().empty());
    }
    EXPECT_EQ(contentOf(path), old);
    EXPECT_EQ(entriesIn(folder.path()), 1);
}

TEST(AtomicFileWriterTest, MissingFolderThrows)
{
    zelvane::test::ScratchFolder folder;
    EXPECT_THROW(AtomicFileWriter(File(folder.child("no/such/file.bin"))), std::runtime_error);
}
} // namespace
} // namespace atomicFileWriterTest
