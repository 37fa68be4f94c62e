#include "tests/engine/DummyJackServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

using namespace zelvane::test;

namespace
{
/** True once pid has ended (a zombie counts as ended). */
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

/** JACK's entries in /dev/shm, whoever made them. */
std::set<std::string> jackEntries()
{
    std::set<std::string> entries;
    if (DIR* dir = opendir("/dev/shm"))
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.rfind("jack", 0) == 0)
                entries.insert(name);
        }
        closedir(dir);
    }
    return entries;
}
} // namespace

// Run by the test below in a process of its own, which it then kills.
TEST(DummyJackServer, DISABLED_HoldsAServerUntilKilled)
{
    DummyJackServer server;
    if (!server.isRunning())
        GTEST_SKIP() << server.getReason();
    std::printf("SERVER %d %s\n", static_cast<int>(server.getPid()), server.getName().c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// A test process that dies without its destructors does not leave its server running, and the
// next server removes the files the dead one left in /dev/shm.
TEST(DummyJackServer, ACrashedTestLeavesNoServerAndItsFilesGoNextTime)
{
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        dup2(output[1], 1);
        close(output[0]);
        execl("/proc/self/exe", "engine_tests", "--gtest_also_run_disabled_tests",
              "--gtest_filter=DummyJackServer.DISABLED_HoldsAServerUntilKilled", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    FILE* stream = fdopen(output[0], "r");
    char line[512];
    int serverPid = 0;
    char name[256] = {};
    while (serverPid == 0 && std::fgets(line, sizeof line, stream) != nullptr)
        std::sscanf(line, "SERVER %d %255s", &serverPid, name);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(stream);
    if (serverPid == 0)
        GTEST_SKIP() << "the child could not start a JACK server";

    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i)
    {
        ended = hasEnded(serverPid);
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "jackd " << serverPid << " outlived its test process";
    if (!ended)
        kill(-serverPid, SIGKILL);

    DummyJackServer next;
    EXPECT_TRUE(DummyJackServer::filesOf(name).empty());
}

// A server that had to be killed hard leaves nothing of its own in /dev/shm, not even the memory
// segments that JACK names after the user rather than the server, nor its slot in the table of
// servers (with eight such slots taken no server starts).
TEST(DummyJackServer, AServerKilledHardLeavesNoFilesBehind)
{
    const auto before = jackEntries();
    pid_t pid = 0;
    {
        DummyJackServer server;
        if (!server.isRunning())
            GTEST_SKIP() << server.getReason();
        ASSERT_FALSE(DummyJackServer::filesOf(server.getName()).empty());
        ASSERT_EQ(kill(-server.getPid(), SIGKILL), 0);
        for (int i = 0; i < 500 && !hasEnded(server.getPid()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(hasEnded(server.getPid()));
        pid = server.getPid();
    }
    for (const auto& [registered, name] : DummyJackServer::registeredServers())
        EXPECT_NE(registered, pid) << name << " keeps its slot";
    const auto after = jackEntries();
    std::string left;
    for (const auto& entry : after)
        if (before.count(entry) == 0 && entry != "jack-shm-registry")
            left += " " + entry;
    EXPECT_TRUE(left.empty()) << "left in /dev/shm:" << left;
}
