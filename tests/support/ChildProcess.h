#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvane::test
{
/** Runs `run` in a forked child, so that process limits it sets end with it, and expects the
    child to exit cleanly; `failures` is the child's count of failed checks, which it prints. */
template <typename Run>
void expectCleanRunInChild(Run run, int& failures)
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
