// The write speeds read from a drive through libburn, on its "stdio:" pseudo-drive (a file),
// the one drive every machine has: it reports no speeds, so the burn runs at the drive's
// fastest; a drive that cannot be had says why; the question leaves the drive free.

#include "files/cd/LibburnDiscWriter.h"

#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <string>

namespace libburnSpeedTest
{
using velmor::cd::LibburnDiscWriter;

TEST(LibburnSpeed, AFilePseudoDriveReportsNoSpeedsAndStaysFreeAMissingOneSaysWhy)
{
    zelvane::test::ScratchFolder folder;
    struct Case
    {
        const char* what;
        std::string address;
        bool opens;
    };
    const Case cases[] = {
        {"a file", "stdio:" + folder.child("disc.bin"), true},
        {"a file in a missing folder", "stdio:" + folder.child("missing/disc.bin"), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_TRUE(LibburnDiscWriter::readWriteSpeeds(c.address, error).empty());
        EXPECT_EQ(error.empty(), c.opens) << error;
        // The question gave the drive back: a burn can take it.
        LibburnDiscWriter writer(c.address);
        std::string openError;
        EXPECT_EQ(writer.open(openError), c.opens) << openError;
        writer.close(false);
    }
}
} // namespace libburnSpeedTest
