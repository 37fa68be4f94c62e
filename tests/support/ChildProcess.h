#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelvane::test
{
/** A check in a forked child, where gtest's assertions do not reach the parent: a failure is
    printed and counted. */
inline void checkInChild(bool condition, const std::string& what, int& failures)
{
    if (!condition)
    {
        std::cerr << "check failed in the child: " << what << std::endl;
        ++failures;
    }
}

/** Files may not grow past bytes, as on a full disk; a write beyond fails instead of killing. */
inline void limitFileSizes(rlim_t bytes)
{
    rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
}

/** Runs `run` in a forked child, so that process limits it sets end with it, and expects the
    child to exit cleanly; `failures` is the child's count of failed checks, which it prints. */
template <typename Run> void expectCleanRunInChild(Run run, int& failures)
{
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        try
        {
            run();
        }
        catch (const std::exception& error)
        {
            std::cerr << "unexpected exception: " << error.what() << std::endl;
            ++failures;
        }
        std::cerr.flush();
        ::_exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failed checks above";
}
/** Runs `run` in a new run of this test program limited to the current test, and expects it to
    pass; `failures` is that run's count of failed checks. For work that starts the framework's
    threads after a thread of its own has: a forked child inherits locks that the parent's other
    threads held at the fork (the framework's timer thread, a sanitizer's allocator) and can wait
    on them for ever, where a program started anew has no such locks. */
template <typename Run> void expectCleanRunInNewProcess(Run run, int& failures)
{
    static constexpr const char* marker = "ZELVANE_TEST_NEW_PROCESS";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (const char* running = std::getenv(marker); running != nullptr && name == running)
    {
        try
        {
            run();
        }
        catch (const std::exception& error)
        {
            std::cerr << "unexpected exception: " << error.what() << std::endl;
            ++failures;
        }
        EXPECT_EQ(failures, 0) << "see the failed checks above";
        return;
    }
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + name;
    std::vector<char*> arguments{self.data(), filter.data(), nullptr};
    std::string mark = std::string(marker) + "=" + name;
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.push_back(*variable);
    environment.push_back(mark.data());
    environment.push_back(nullptr);
    std::cout.flush();
    std::cerr.flush();
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, arguments.data(), environment.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the new run died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failed checks above";
}
} // namespace zelvane::test
