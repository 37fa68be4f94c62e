#pragma once

// Runs a reader on a second thread, over and over, while the test thread does its work: for
// checks that copies handed to an editor are taken safely while the processing replaces them.

#include <atomic>
#include <functional>
#include <thread>

namespace zelvane::test
{
inline void whileReadingConcurrently(const std::function<void()>& read, const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            while (!done.load())
                read();
        });
    work();
    done = true;
    reader.join();
}
} // namespace zelvane::test
