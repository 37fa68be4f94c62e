/*
 * Exercises paths, file filters, temporary files and the per-user system folders against the real
 * file system. Scratch folders keep the files apart from the user's own, and environment variables
 * are replaced only for the length of a block. Much of the checking is about permissions:
 * temporary files must be readable by their owner alone, and so must the folders created for them.
 */
#include "core/files/File.h"
#include "core/files/FileFilter.h"
#include "core/files/SystemFolders.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using velmor::files::File;
using velmor::files::FileFilter;
using velmor::files::SystemFolders;

namespace
{
// Uses lstat, so a symbolic link would report itself and not its target. The result holds the file
// type as well as the permissions; callers mask it with 0777 for the latter.
mode_t modeOf(const std::string& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

/** Sets an environment variable for one scope. */
class ScopedEnv
{
public:
    // Copies the old value before changing the variable, since setenv may invalidate the pointer
    // getenv returned. A null value unsets the variable for the scope.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_hadOld = true;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_hadOld)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    // Tells a variable that was unset from one that was empty, so the destructor can restore
    // either state.
    bool m_hadOld = false;
};
} // namespace

TEST(File, GetChild)
{
    EXPECT_EQ(File("/x/y").getChild("b.wav").getPath(), "/x/y/b.wav");
    // The separator is added without looking at the end of the parent path, hence the double
    // slash.
    EXPECT_EQ(File("/x/y/").getChild("b.wav").getPath(), "/x/y//b.wav");
}

TEST(FileFilter, SupportsExtension)
{
    const FileFilter aiff("Audio Interchange File Format (AIFF) Files", {"aiff", "aif", "aifc"});
    EXPECT_TRUE(aiff.supportsExtension("AIF"));
    EXPECT_TRUE(aiff.supportsExtension("aifc"));
    // Extensions are given without their dot; with it they do not match.
    EXPECT_FALSE(aiff.supportsExtension(".aif"));
    EXPECT_FALSE(aiff.supportsExtension("wav"));
    EXPECT_FALSE(aiff.supportsExtension(""));
    EXPECT_FALSE(FileFilter("None", std::vector<std::string>{}).supportsExtension("wav"));
    EXPECT_TRUE(FileFilter("Processing Chain File", "chain").supportsExtension("Chain"));
}

TEST(TemporaryFile, CreatedExclusivelyAndPrivately)
{
    zelvane::test::ScratchFolder folder;
    const File first = File::createTemporaryFile(File(folder.path()), "audio");
    const File second = File::createTemporaryFile(File(folder.path() + "/"), "audio");
    EXPECT_NE(first, second);
    for (const File& f : {first, second})
    {
        const std::string name = f.getPath().substr(f.getPath().rfind('/') + 1);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(name.rfind("audio", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        const mode_t mode = modeOf(f.getPath());
        EXPECT_TRUE(S_ISREG(mode));
        EXPECT_EQ(mode & 0777, 0600u);
    }
}

TEST(TemporaryFile, ConcurrentCallersNeverShareAName)
{
    zelvane::test::ScratchFolder folder;
    constexpr int threads = 8, perThread = 200;
    // Sized before the threads start. Each thread appends only to its own inner list, so no lock
    // is needed.
    std::vector<std::vector<std::string>> names(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                for (int i = 0; i < perThread; ++i)
                    names[t].push_back(File::createTemporaryFile(File(folder.path()), "clip").getPath());
            });
    for (auto& w : workers)
        w.join();
    std::set<std::string> unique;
    for (const auto& list : names)
        unique.insert(list.begin(), list.end());
    // All 8 x 200 = 1600 names must differ; a single shared name would make the set smaller.
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(threads * perThread));
}

TEST(TemporaryFile, MissingFolderIsAnError)
{
    zelvane::test::ScratchFolder folder;
    EXPECT_THROW(File::createTemporaryFile(File(folder.child("missing")), "audio"), std::runtime_error);
}

TEST(SystemFolders, FollowXdgVariables)
{
    zelvane::test::ScratchFolder folder;
    {
        // The path comes from a temporary string, which is fine because setenv copies it.
        ScopedEnv cache("XDG_CACHE_HOME", folder.child("deep/cache").c_str());
        const std::string expected = folder.child("deep/cache/Velmor Digital");
        EXPECT_EQ(SystemFolders::getCacheFolder(), expected);
        EXPECT_EQ(File::getSystemFolder().getPath(), expected + "/");
        EXPECT_EQ(modeOf(expected) & 0777, 0700u);
        // The missing parent folder is created too, with the same owner-only permissions.
        EXPECT_EQ(modeOf(folder.child("deep")) & 0777, 0700u);
        EXPECT_EQ(SystemFolders::getTemporaryFolder(), expected + "/Temporary");
        EXPECT_EQ(modeOf(expected + "/Temporary") & 0777, 0700u);
    }
    {
        // Relative values are not XDG folders: fall back to HOME.
        ScopedEnv home("HOME", folder.path().c_str());
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(SystemFolders::getConfigFolder(), folder.child(".config/Velmor Digital"));
    }
    {
        ScopedEnv dataHome("XDG_DATA_HOME", folder.child("nodata").c_str());
        ScopedEnv dataDirs("XDG_DATA_DIRS", (folder.child("a") + ":" + folder.child("b")).c_str());
        // Neither listed data folder exists yet, so the user's data folder is the answer. Once the
        // one under b is created it wins, and a, still missing, is passed over.
        EXPECT_EQ(SystemFolders::getSharedDataFolder(), folder.child("nodata/Velmor Digital"));
        ASSERT_TRUE(SystemFolders::createFolder(folder.child("b/Velmor Digital")));
        EXPECT_EQ(SystemFolders::getSharedDataFolder(), folder.child("b/Velmor Digital"));
    }
}

TEST(SystemFolders, CreateFolderFailsCleanly)
{
    zelvane::test::ScratchFolder folder;
    std::ofstream(folder.child("plain")) << "x";
    // The parent is a regular file, so no folder can be made below it.
    EXPECT_FALSE(SystemFolders::createFolder(folder.child("plain/sub")));
    EXPECT_FALSE(SystemFolders::createFolder(""));
    EXPECT_TRUE(SystemFolders::createFolder(folder.child("x/y/z")));
}

TEST(SystemFolders, ResourcesFolderExists)
{
    struct stat info
    {
    };
    EXPECT_EQ(::stat(SystemFolders::getResourcesFolder().c_str(), &info), 0);
}
