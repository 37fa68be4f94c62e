#pragma once

#include <cerrno>

namespace zelvane::test
{
/** While one lives, every fsync() in the test program fails with the given error, as it does
    when the system could not write the file's bytes back to the disk. The program's own fsync()
    stands in for the system's: a test program that uses this class links it in. */
class SyncFailure
{
public:
    explicit SyncFailure(int error = EIO);
    ~SyncFailure();
    SyncFailure(const SyncFailure&) = delete;
    SyncFailure& operator=(const SyncFailure&) = delete;
};
} // namespace zelvane::test
