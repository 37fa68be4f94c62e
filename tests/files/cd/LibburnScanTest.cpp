#include "files/cd/LibburnDiscWriter.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace libburnScanTest
{
namespace
{
using velmor::cd::LibburnDiscWriter;

constexpr size_t canaryBytes = 64 * 1024;
constexpr unsigned char canary = 0xa5;

/** Lays a pattern over the stack a scan just used, waits, and counts the bytes that changed:
    anything still writing to the scan's results after it returned shows there. */
__attribute__((noinline)) size_t changedStackBytesAfterwards()
{
    volatile unsigned char area[canaryBytes];
    for (size_t i = 0; i < canaryBytes; ++i)
        area[i] = canary;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t changed = 0;
    for (size_t i = 0; i < canaryBytes; ++i)
        changed += area[i] != canary ? 1 : 0;
    return changed;
}
} // namespace

// Drive scans from several threads at once, while a file pseudo-drive is taken and let go,
// as the burn page and a running burn do: the process survives and every scan finds the same.
// Run in a child so that a crash inside libburn fails this test instead of the program.
TEST(LibburnScan, ConcurrentScansAndGrabsAreSafe)
{
    zelvane::test::ScratchFolder folder;
    const std::string image = "stdio:" + folder.child("disc.iso");
    int failures = 0;
    zelvane::test::expectCleanRunInChild(
        [&]
        {
            const auto expected = LibburnDiscWriter::scanDrives();
            std::vector<std::thread> threads;
            std::vector<int> mismatches(4, 0);
            for (int t = 0; t < 4; ++t)
                threads.emplace_back(
                    [&, t]
                    {
                        for (int i = 0; i < 15; ++i)
                            if (LibburnDiscWriter::scanDrives() != expected)
                                ++mismatches[static_cast<size_t>(t)];
                    });
            threads.emplace_back(
                [&]
                {
                    for (int i = 0; i < 10; ++i)
                    {
                        LibburnDiscWriter writer(image);
                        std::string error;
                        writer.open(error);
                        writer.close(false);
                    }
                });
            for (auto& thread : threads)
                thread.join();
            for (int count : mismatches)
                zelvane::test::checkInChild(count == 0, "a scan found other drives", failures);
        },
        failures);
}
// The scan runs on libburn's own thread; when scanDrives returns it must be over, not still
// about to write its results into the caller's stack.
TEST(LibburnScan, NothingWritesIntoTheStackAfterAScan)
{
    int failures = 0;
    zelvane::test::expectCleanRunInChild(
        [&]
        {
            for (int i = 0; i < 3; ++i)
            {
                LibburnDiscWriter::scanDrives();
                const size_t changed = changedStackBytesAfterwards();
                zelvane::test::checkInChild(changed == 0, std::to_string(changed) + " stack bytes changed after a scan",
                                            failures);
            }
        },
        failures);
}

// A scan has ended when it returns: a drive can be taken right after it, as when Burn is
// pressed on a freshly shown page.
TEST(LibburnScan, ADriveCanBeTakenRightAfterAScan)
{
    zelvane::test::ScratchFolder folder;
    const std::string image = "stdio:" + folder.child("disc.iso");
    int failures = 0;
    zelvane::test::expectCleanRunInChild(
        [&]
        {
            for (int i = 0; i < 10; ++i)
            {
                LibburnDiscWriter::scanDrives();
                LibburnDiscWriter writer(image);
                std::string error;
                zelvane::test::checkInChild(writer.open(error), "taking the drive after a scan: " + error, failures);
                writer.close(false);
            }
        },
        failures);
}
} // namespace libburnScanTest
