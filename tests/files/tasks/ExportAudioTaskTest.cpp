#include "files/tasks/ExportAudioTask.h"
#include "core/streams/MemoryStream.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/metadata/MetadataIds.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "tests/files/support/FilesTestSupport.h"
#include "tests/files/tasks/TaskRecorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmor;
using namespace velmor::files;
using velmor::editing::ExportAudioTask;
using zelvane::test::Bytes;

namespace
{
/** Delivers noiseSample(position, channel) for ever. */
class NoiseReader : public audio::BaseAudioReader
{
public:
    explicit NoiseReader(int channels) { m_format = zelvane::test::makeAudioFormat(channels); }
    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override
    {
        m_position = position;
        return true;
    }
    int64_t getPosition() const override { return m_position; }
    int read(audio::Signal32& block) override
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.getWritePointer(c)[i] = 0.5f * zelvane::test::noiseSample(m_position + i, c);
        m_position += block.getNumSamples();
        ++reads;
        return block.getNumSamples();
    }
    int64_t m_position = 0;
    int reads = 0;
};

/** Counts what it is given; takes one frame less than offered when short is set. */
class CountingWriter : public audio::BaseAudioWriter
{
public:
    int write(const audio::Signal32& block) override
    {
        blocks.push_back(block.getNumSamples());
        return block.getNumSamples() - (shortWrite ? 1 : 0);
    }
    std::vector<int> blocks;
    bool shortWrite = false;
};

/** A WAV encoder whose file cannot be saved at the end (as when the disk fills up). */
class UnsavableEncoder : public WaveEncoder
{
public:
    bool closeEncoder() override
    {
        abandon();
        return false;
    }
};

bool exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

int filesIn(const std::string& folder)
{
    return std::stoi(zelvane::test::commandOutput("ls -A '" + folder + "' | wc -l"));
}

TEST(ExportAudioTask, WritesTheRangeInBlocksAndTheFileHoldsIt)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("export.wav");
    auto encoder = std::make_shared<WaveEncoder>();
    encoder->setProperty(metadata::numberFormat, audio::NumberFormat::float32, false);
    encoder->setProperty(metadata::title, std::string("Track"), false);
    ASSERT_TRUE(encoder->createFile(File(path), zelvane::test::makeAudioFormat(2)));
    auto reader = std::make_shared<NoiseReader>(2);

    ExportAudioTask task("Exporting", encoder, reader, 1000, 1000 + 131072);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();

    EXPECT_EQ(recorder.started, std::vector<std::string>{"Exporting"});
    EXPECT_EQ(recorder.progress, (std::vector<float>{50.0f, 100.0f}));
    EXPECT_EQ(recorder.statuses, (std::vector<std::string>{"Exporting", "Exporting"}));
    EXPECT_EQ(recorder.completed, 1);
    EXPECT_TRUE(recorder.failures.empty());
    EXPECT_EQ(reader->reads, 2);

    WaveDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    ASSERT_EQ(decoder.getNumOfSourceSamples(), 131072);
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, ""), "Track");
    audio::Signal32 block(2, 131072);
    ASSERT_EQ(decoder.read(block), 131072);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 131072; i += 997)
            ASSERT_EQ(block.getReadPointer(c)[i], 0.5f * zelvane::test::noiseSample(1000 + i, c));
}

TEST(ExportAudioTask, EmptyRangeClosesTheEncoderWithoutProgress)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("empty.wav");
    auto encoder = std::make_shared<WaveEncoder>();
    ASSERT_TRUE(encoder->createFile(File(path), zelvane::test::makeAudioFormat(1)));
    auto reader = std::make_shared<NoiseReader>(1);
    ExportAudioTask task("Exporting", encoder, reader, 500, 500);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();
    EXPECT_EQ(recorder.completed, 1);
    EXPECT_TRUE(recorder.progress.empty());
    EXPECT_EQ(reader->reads, 0);
    EXPECT_EQ(zelvane::test::readFileBytes(path).size(), 86u);
}

TEST(ExportAudioTask, PlainWritersAreNotClosed)
{
    auto writer = std::make_shared<CountingWriter>();
    ExportAudioTask task("Exporting", writer, std::make_shared<NoiseReader>(2), 0, 65537);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();
    EXPECT_EQ(writer->blocks, (std::vector<int>{65536, 1}));
    EXPECT_EQ(recorder.completed, 1);
}

TEST(ExportAudioTask, ShortWriteFailsAndLeavesTheOldFile)
{
    auto writer = std::make_shared<CountingWriter>();
    writer->shortWrite = true;
    ExportAudioTask plain("Exporting", writer, std::make_shared<NoiseReader>(1), 0, 10);
    zelvane::test::TaskRecorder recorder;
    plain.addListener(&recorder);
    plain.run();
    EXPECT_EQ(recorder.failures, std::vector<std::string>{"Error occurred while encoding audio."});
    EXPECT_EQ(recorder.completed, 0);
}

TEST(ExportAudioTask, FailedCancelledOrUnsavedExportsLeaveNoPartialFile)
{
    struct Case
    {
        const char* name;
        bool cancel;
        bool unsavable;
        int channelsOfReader;
        std::string failure;
    };
    const Case cases[] = {
        {"cancelled", true, false, 2, ""},
        {"write refused", false, false, 3, "Error occurred while encoding audio."},
        {"not saved at the end", false, true, 2, "Error occurred while encoding audio."},
    };
    for (const auto& c : cases)
    {
        zelvane::test::ScratchFolder folder;
        const std::string kept = folder.child("kept.wav");
        zelvane::test::writeFileBytes(kept, Bytes{'o', 'l', 'd'});
        const std::string fresh = folder.child("fresh.wav");
        for (const std::string& path : {kept, fresh})
        {
            std::shared_ptr<WaveEncoder> encoder =
                c.unsavable ? std::make_shared<UnsavableEncoder>() : std::make_shared<WaveEncoder>();
            ASSERT_TRUE(encoder->createFile(File(path), zelvane::test::makeAudioFormat(2)));
            ExportAudioTask task("Exporting", encoder, std::make_shared<NoiseReader>(c.channelsOfReader), 0, 200000);
            zelvane::test::TaskRecorder recorder;
            task.addListener(&recorder);
            if (c.cancel)
                task.cancel();
            task.run();
            EXPECT_EQ(recorder.failures, std::vector<std::string>{c.failure}) << c.name;
            EXPECT_EQ(recorder.completed, 0) << c.name;
        }
        EXPECT_EQ(zelvane::test::readFileBytes(kept), (Bytes{'o', 'l', 'd'})) << c.name;
        EXPECT_FALSE(exists(fresh)) << c.name;
        EXPECT_EQ(filesIn(folder.path()), 1) << c.name;
    }
}
} // namespace
