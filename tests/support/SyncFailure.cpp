#include "tests/support/SyncFailure.h"

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
std::atomic<int> g_error{0};
} // namespace

// Calls from anywhere in the program, the static libraries under test included, reach this one;
// it goes to the kernel itself, so nothing of the C library's is bypassed but its wrapper.
extern "C" int fsync(int descriptor)
{
    if (const int error = g_error.load(); error != 0)
    {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

namespace zelvane::test
{
SyncFailure::SyncFailure(int error)
{
    g_error = error;
}

SyncFailure::~SyncFailure()
{
    g_error = 0;
}
} // namespace zelvane::test
