#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
} // namespace zelvane::test
