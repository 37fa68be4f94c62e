/*
 * Tests what the encoder base class gives its subclasses: clipping warnings, property reset and
 * the handling of the output file. A minimal encoder writes a four-byte tag and raw floats, so
 * file sizes can be worked out by hand. The file tests start createFile beside or over existing
 * files, then close, abandon or drop the encoder, and check both the bytes and the number of files
 * left in the folder.
 */
#include "files/codec/BaseAudioEncoder.h"
#include "core/streams/MemoryStream.h"
#include "files/metadata/MetadataIds.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace baseAudioEncoderTest
{
using namespace velmor;
using namespace velmor::files;
using zelvane::test::Bytes;

namespace
{
const char* const clippingWarning =
    "Clipping occurred during encoding. Please use a floating point rendering format or limit the signal to 0 dBFS.";

/** Writes raw float samples; refuses formats of more than two channels. */
class RawEncoder : public BaseAudioEncoder
{
public:
    // Refuses before it takes the stream or writes the tag, which lets a test see what createFile
    // does when a subclass says no.
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override
    {
        if (format.getNumChannels() > 2)
            return false;
        m_stream = std::move(stream);
        m_stream->write("RAW!", 4);
        return true;
    }
    // Stores the first channel only, four bytes a sample, but looks for clipping in the whole
    // block.
    int write(const audio::Signal32& block) override
    {
        detectClipping(block);
        for (int i = 0; i < block.getNumSamples(); ++i)
            m_stream->write(block.getReadPointer(0) + i, 4);
        return block.getNumSamples();
    }
    // Lets go of its own reference to the stream before finishFile runs; abandon keeps the same
    // order.
    bool closeEncoder() override
    {
        m_stream.reset();
        return finishFile(true);
    }
    // Opens the inherited check to tests, so that they need no file or stream.
    void detectClippingForTest(const audio::Signal32& block) { detectClipping(block); }
    void abandon() override
    {
        m_stream.reset();
        BaseAudioEncoder::abandon();
    }

private:
    std::shared_ptr<OutputStream> m_stream;
};

bool exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// Counts hidden files too (ls -A), so a leftover temporary file would show. The path is put in
// single quotes and must not contain one.
int filesIn(const std::string& folder)
{
    return std::stoi(zelvane::test::commandOutput("ls -A '" + folder + "' | wc -l"));
}

// The peak sits in the second channel, so a check of the first alone would fail. Exactly 1.0 or
// -1.0 is still full scale and does not warn. The stale entry shows that getWarnings replaces the
// list's content, and the second call shows that reading clears the warning.
TEST(BaseAudioEncoder, ClippingIsReportedOnceAndOnlyAboveFullScale)
{
    struct Case
    {
        float peak;
        bool clips;
    };
    for (const auto& c : {Case{1.0f, false}, Case{-1.0f, false}, Case{1.0001f, true}, Case{-1.0001f, true}})
    {
        RawEncoder encoder;
        audio::Signal32 block(2, 8, 0.0f);
        block.getWritePointer(1)[5] = c.peak;
        encoder.detectClippingForTest(block);
        std::list<std::string> warnings{"stale"};
        encoder.getWarnings(warnings);
        EXPECT_EQ(warnings.size(), c.clips ? 1u : 0u) << c.peak;
        if (c.clips)
        {
            EXPECT_EQ(warnings.front(), clippingWarning);
        }
        encoder.getWarnings(warnings);
        EXPECT_TRUE(warnings.empty());
    }
}

// Closing resets the encoder but keeps the finished file's warnings until they are read once.
TEST(BaseAudioEncoder, CloseResetsPropertiesAndKeepsTheClippingWarning)
{
    RawEncoder encoder;
    encoder.setProperty(metadata::title, std::string("x"), false);
    auto stream = std::make_shared<MemoryStream>();
    ASSERT_TRUE(encoder.createStreamEncoder(stream, zelvane::test::makeAudioFormat(1)));
    encoder.write(audio::Signal32(1, 4, 2.0f));
    EXPECT_TRUE(encoder.closeEncoder());
    // The fallback comes back because closing removed the title set above.
    EXPECT_EQ(encoder.getProperty<std::string>(metadata::title, "default"), "default");
    std::list<std::string> warnings;
    encoder.getWarnings(warnings);
    EXPECT_EQ(warnings, std::list<std::string>{clippingWarning});
    encoder.getWarnings(warnings);
    EXPECT_TRUE(warnings.empty());
}

TEST(BaseAudioEncoder, NewFileAppearsOnlyWhenClosed)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("out.raw");
    zelvane::test::writeFileBytes(path, Bytes{'o', 'l', 'd'});

    RawEncoder encoder;
    ASSERT_TRUE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(1)));
    encoder.write(audio::Signal32(1, 3, 0.5f));
    EXPECT_EQ(zelvane::test::readFileBytes(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(encoder.closeEncoder());
    // Four tag bytes and three samples of four bytes make 16. Until the close, the path still gave
    // the old three bytes.
    EXPECT_EQ(zelvane::test::readFileBytes(path).size(), 16u);
    EXPECT_EQ(filesIn(folder.path()), 1);
}

TEST(BaseAudioEncoder, RefusedFormatKeepsTheOldFile)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("out.raw");
    zelvane::test::writeFileBytes(path, Bytes{'o', 'l', 'd'});
    RawEncoder encoder;
    // Six channels make createStreamEncoder return false; the old file must survive and no partial
    // file may remain.
    EXPECT_FALSE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(6)));
    EXPECT_EQ(zelvane::test::readFileBytes(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(filesIn(folder.path()), 1);
}

TEST(BaseAudioEncoder, AbandonedOrUnclosedFilesLeaveNoTrace)
{
    zelvane::test::ScratchFolder folder;
    const std::string kept = folder.child("kept.raw");
    zelvane::test::writeFileBytes(kept, Bytes{'o', 'l', 'd'});
    {
        RawEncoder encoder;
        ASSERT_TRUE(encoder.createFile(File(kept), zelvane::test::makeAudioFormat(1)));
        encoder.write(audio::Signal32(1, 3, 0.5f));
        encoder.abandon();
        EXPECT_EQ(zelvane::test::readFileBytes(kept), (Bytes{'o', 'l', 'd'}));
    }
    {
        // This encoder is neither closed nor abandoned, so its destructor has to discard the
        // unfinished file.
        RawEncoder encoder;
        ASSERT_TRUE(encoder.createFile(File(folder.child("new.raw")), zelvane::test::makeAudioFormat(1)));
        encoder.write(audio::Signal32(1, 3, 0.5f));
    }
    EXPECT_FALSE(exists(folder.child("new.raw")));
    EXPECT_EQ(filesIn(folder.path()), 1);
}

TEST(BaseAudioEncoder, UnwritableFolderFailsCleanly)
{
    RawEncoder encoder;
    EXPECT_FALSE(encoder.createFile(File("/nonexistent-folder/out.raw"), zelvane::test::makeAudioFormat(1)));
    // Closing after a failed createFile must still succeed, although no stream was ever set.
    EXPECT_TRUE(encoder.closeEncoder());
}
} // namespace
} // namespace baseAudioEncoderTest
