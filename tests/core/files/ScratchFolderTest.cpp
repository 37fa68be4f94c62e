#include "tests/support/ScratchLeftovers.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace scratchFolderTest
{
using zelvane::test::ScratchFolder;

namespace
{
/** The path of a scratch folder that a forked child makes and leaves behind as it ends, as a
    test program that crashes does. */
std::string folderLeftByAnEndedProcess()
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(channel[0]);
        ScratchFolder left;
        const std::string path = left.path();
        const bool written = ::write(channel[1], path.data(), path.size()) == static_cast<ssize_t>(path.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    std::string path;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        path.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return path;
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}
} // namespace

// Whatever ends a test program before its scratch folders go, they do not pile up in the
// temporary folder: the next program removes those of processes that are gone, and only those.
TEST(ScratchFolder, FoldersOfEndedProcessesGoAndOthersStay)
{
    const ScratchFolder live;
    const std::string ended = folderLeftByAnEndedProcess();
    ASSERT_FALSE(ended.empty());
    ASSERT_TRUE(exists(ended)) << "the ended process left its folder";
    // A name without a process id, as scratch folders were once named: nobody can tell whether
    // its process still runs.
    const char* base = std::getenv("TMPDIR");
    std::string unnamed = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zelvane-test-XXXXXX";
    ASSERT_NE(::mkdtemp(unnamed.data()), nullptr);

    EXPECT_GE(zelvane::test::removeScratchLeftovers(), 1);

    struct Case
    {
        const char* name;
        std::string path;
        bool kept;
    };
    for (const auto& c : {Case{"a folder of an ended process", ended, false},
                          Case{"a folder of this running process", live.path(), true},
                          Case{"a folder named without a process", unnamed, true}})
        EXPECT_EQ(exists(c.path), c.kept) << c.name;
    std::filesystem::remove_all(unnamed);
}
} // namespace scratchFolderTest
