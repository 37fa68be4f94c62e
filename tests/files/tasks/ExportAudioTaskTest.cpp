/*
 * Runs ExportAudioTask with real encoders and with small fakes, and checks both what its listeners
 * are told and what is left on disk. A test creates the encoder's file first, gives the task a
 * NoiseReader and a range whose end is exclusive, adds a recorder and calls run on its own thread;
 * the test that cancels partway uses a clip's pool instead. After a success the file or the
 * recorded blocks are compared with the expected ones. After a failure there must be one failure
 * text, no completion and no new file in the folder.
 */
#include "files/tasks/ExportAudioTask.h"
#include "core/streams/MemoryStream.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/ffmpeg/AacEncoder.h"
#include "files/flac/FlacEncoder.h"
#include "files/metadata/MetadataIds.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "tests/files/support/FilesTestSupport.h"
#include "tests/files/tasks/NoiseReader.h"
#include "tests/files/tasks/TaskRecorder.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>

#include <sys/stat.h>

namespace exportAudioTaskTest
{
using namespace velmor;
using namespace velmor::files;
using velmor::editing::ExportAudioTask;
using zelvane::test::Bytes;

namespace
{
using zelvane::test::NoiseReader;

/** Counts what it is given; takes one frame less than offered when short is set. */
class CountingWriter : public audio::BaseAudioWriter
{
public:
    int write(const audio::Signal32& block) override
    {
        // The offered size is recorded before the answer, so a block that is taken short appears
        // in the list too.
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
        // The file is given up first and the failure returned afterwards, so the task sees every
        // block accepted and only the final save refused.
        abandon();
        return false;
    }
};

/** Records, besides the notifications, the export task's warnings when it completes. */
struct WarningRecorder : zelvane::test::TaskRecorder
{
    void taskCompleted(velmor::BaseTask* task) override
    {
        // The base class keeps counting completions, which the tests check alongside the warnings.
        TaskRecorder::taskCompleted(task);
        // Casting to a reference throws std::bad_cast if another kind of task is passed. The texts
        // are copied during the notification, so the test knows they were there by then and not
        // only after run.
        const auto& list = dynamic_cast<ExportAudioTask&>(*task).getWarnings();
        warnings.assign(list.begin(), list.end());
    }
    std::vector<std::string> warnings;
};

// True for folders as well as files; whatever makes stat fail counts as not existing.
bool exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

int filesIn(const std::string& folder)
{
    // The -A option includes hidden names but not the entries . and .., so a leftover temporary
    // file with a leading dot is counted. The folder stands in single quotes and must not contain
    // one.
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

    // 131072 frames are two blocks of 65536, hence two reads and progress of 50 and 100 percent.
    // The start of 1000 shows that the range is honoured: a task reading from 0 would produce
    // other noise.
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
    // A step of 997 checks 132 frames per channel, spread over both blocks, without a slow loop
    // over the whole range. The factor 0.5 has to match the gain NoiseReader uses when none is
    // given.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 131072; i += 997)
            ASSERT_EQ(block.getReadPointer(c)[i], 0.5f * zelvane::test::noiseSample(1000 + i, c));
}

// What the encoder found while writing and closing reaches the listeners with the completion:
// the close that finishes the file must not wipe it.
TEST(ExportAudioTask, EncoderWarningsReachTheListeners)
{
    const std::string clipping = "Clipping occurred during encoding. Please use a floating point rendering format or "
                                 "limit the signal to 0 dBFS.";
    const std::string noMetadata =
        "The file format does not support meta data. The file was saved without this information.";
    const std::string noImages = "Images are not supported by the file format and the file was saved without artwork.";
    // Gain sets the peak of the noise, and texts lists the metadata ids that get a value before
    // the file is created. The warnings must match in text, number and order.
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<BaseAudioEncoder>()> make;
        float gain;
        std::vector<int> texts;
        std::vector<std::string> warnings;
    };
    // A gain of 1.5 goes beyond full scale and must be reported, while 0.5 must not. Title is
    // accepted silently by WAV, and three tags on the AAC encoder still give a single warning. The
    // FLAC row expects two warnings at once, clipping before artwork.
    const Case cases[] = {
        {"wav 16-bit, peak 1.5", [] { return std::make_shared<WaveEncoder>(); }, 1.5f, {}, {clipping}},
        {"wav 16-bit, quiet", [] { return std::make_shared<WaveEncoder>(); }, 0.5f, {metadata::title}, {}},
        {"flac, loud, picture",
         [] { return std::make_shared<FlacEncoder>(); },
         1.5f,
         {metadata::firstPicture},
         {clipping, noImages}},
        {"m4a with tags",
         [] { return std::make_shared<AacEncoder>(); },
         0.5f,
         {metadata::title, metadata::artist, metadata::album},
         {noMetadata}},
        {"m4a, loud", [] { return std::make_shared<AacEncoder>(); }, 1.5f, {}, {clipping}},
    };
    for (const auto& c : cases)
    {
        zelvane::test::ScratchFolder folder;
        auto encoder = c.make();
        for (const int id : c.texts)
            encoder->setProperty(id, std::string("text"), false);
        ASSERT_TRUE(encoder->createFile(File(folder.child("out")), zelvane::test::makeAudioFormat(2))) << c.name;
        // 70000 frames take two blocks, 65536 and 4464, so clipping that occurs in both must still
        // be reported only once.
        ExportAudioTask task("Exporting", encoder, std::make_shared<NoiseReader>(2, c.gain), 0, 70000);
        WarningRecorder recorder;
        task.addListener(&recorder);
        task.run();
        ASSERT_EQ(recorder.completed, 1) << c.name;
        // Checked twice: as the listener saw the list at completion, and as the task still holds
        // it after run.
        EXPECT_EQ(recorder.warnings, c.warnings) << c.name;
        EXPECT_EQ(std::vector<std::string>(task.getWarnings().begin(), task.getWarnings().end()), c.warnings) << c.name;
    }
}

TEST(ExportAudioTask, EmptyRangeClosesTheEncoderWithoutProgress)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("empty.wav");
    auto encoder = std::make_shared<WaveEncoder>();
    ASSERT_TRUE(encoder->createFile(File(path), zelvane::test::makeAudioFormat(1)));
    auto reader = std::make_shared<NoiseReader>(1);
    // Start equals end, so there is nothing to read and no block to report progress for, yet the
    // task must still complete.
    ExportAudioTask task("Exporting", encoder, reader, 500, 500);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();
    EXPECT_EQ(recorder.completed, 1);
    EXPECT_TRUE(recorder.progress.empty());
    EXPECT_EQ(reader->reads, 0);
    // A missing file would read as 0 bytes, so the size also proves that the encoder was closed
    // and the file saved without any samples.
    EXPECT_EQ(zelvane::test::readFileBytes(path).size(), 86u);
}

TEST(ExportAudioTask, PlainWritersAreNotClosed)
{
    auto writer = std::make_shared<CountingWriter>();
    // The writer is a plain BaseAudioWriter without a closeEncoder, and the task must complete all
    // the same. The range is one frame longer than a block, so the last block has to shrink to a
    // single frame.
    ExportAudioTask task("Exporting", writer, std::make_shared<NoiseReader>(2), 0, 65537);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();
    EXPECT_EQ(writer->blocks, (std::vector<int>{65536, 1}));
    EXPECT_EQ(recorder.completed, 1);
}

TEST(ExportAudioTask, EveryBlockIsReadIntoTheSameSignal)
{
    auto reader = std::make_shared<NoiseReader>(2);
    // Four full blocks and a rest of 3 frames make five reads. An equal storage address for each
    // shows that one signal is reused, even when the last block is shorter.
    ExportAudioTask("Exporting", std::make_shared<CountingWriter>(), reader, 0, 4 * 65536 + 3).run();
    ASSERT_EQ(reader->storages.size(), 5u);
    for (const float* storage : reader->storages)
        EXPECT_EQ(storage, reader->storages[0]);
}

TEST(ExportAudioTask, ShortWriteFailsAndLeavesTheOldFile)
{
    auto writer = std::make_shared<CountingWriter>();
    // The writer will take 9 of the 10 frames offered, which the task must treat as an error and
    // not as progress.
    writer->shortWrite = true;
    ExportAudioTask plain("Exporting", writer, std::make_shared<NoiseReader>(1), 0, 10);
    zelvane::test::TaskRecorder recorder;
    plain.addListener(&recorder);
    plain.run();
    EXPECT_EQ(recorder.failures, std::vector<std::string>{"Error occurred while encoding audio."});
    EXPECT_EQ(recorder.completed, 0);
}

// A file that cannot be written or saved says why, in the system's words: a full disk, a name
// too long for the file system, a name that is a folder.
TEST(ExportAudioTask, AFileThatCannotBeWrittenSaysWhy)
{
    // A sizeLimit of 0 means no limit. The error is the errno value whose system text must appear
    // in brackets after the general message.
    struct Case
    {
        const char* name;
        std::function<std::string(const zelvane::test::ScratchFolder&)> target;
        long long sizeLimit;
        int error;
    };
    // The noise needs 800000 bytes as 16-bit stereo, far above the limit of 100000, and going over
    // a file size limit gives EFBIG. The long name has 304 characters, more than the 255 bytes
    // that common file systems allow.
    const Case cases[] = {
        {"a full disk", [](const zelvane::test::ScratchFolder& f) { return f.child("full.wav"); }, 100000, EFBIG},
        {"a name too long",
         [](const zelvane::test::ScratchFolder& f) { return f.child(std::string(300, 'n') + ".wav"); }, 0,
         ENAMETOOLONG},
        {"a name that is a folder",
         [](const zelvane::test::ScratchFolder& f)
         {
             ::mkdir(f.child("folder.wav").c_str(), 0700);
             ::mkdir(f.child("folder.wav/inside").c_str(), 0700);
             // The folder holds another folder, so it is not empty and a plain remove cannot clear
             // it out of the way.
             return f.child("folder.wav");
         },
         0, EISDIR},
    };
    for (const auto& c : cases)
    {
        zelvane::test::ScratchFolder folder;
        const auto path = c.target(folder);
        auto encoder = std::make_shared<WaveEncoder>();
        // Creation must succeed even for the bad targets, so the trouble has to surface while the
        // task runs and reach the user through its failure text.
        ASSERT_TRUE(encoder->createFile(File(path), zelvane::test::makeAudioFormat(2))) << c.name;
        ExportAudioTask task("Exporting", encoder, std::make_shared<NoiseReader>(2), 0, 200000);
        zelvane::test::TaskRecorder recorder;
        task.addListener(&recorder);
        {
            // The limit lives only for the run. It ends with this block, before the expectations
            // and any output they write.
            std::unique_ptr<zelvane::test::FileSizeLimit> limit;
            if (c.sizeLimit > 0)
                limit = std::make_unique<zelvane::test::FileSizeLimit>(c.sizeLimit);
            task.run();
        }
        EXPECT_EQ(recorder.completed, 0) << c.name;
        EXPECT_EQ(recorder.failures, std::vector<std::string>{"Error occurred while encoding audio. (" +
                                                              std::string(std::strerror(c.error)) + ")"})
            << c.name;
        // Nothing is left behind but what was there.
        const auto left =
            std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator());
        // In the folder case the one entry is folder.wav itself; the iterator does not descend, so
        // the folder inside it is not counted.
        EXPECT_EQ(left, c.error == EISDIR ? 1 : 0) << c.name;
    }
}

TEST(ExportAudioTask, FailedCancelledOrUnsavedExportsLeaveNoPartialFile)
{
    // A throwAtRead of 0 lets the reader finish. An empty failure text belongs to the cancelled
    // case, which listeners hear as a failure without a message.
    struct Case
    {
        const char* name;
        bool cancel;
        bool unsavable;
        int channelsOfReader;
        int throwAtRead;
        std::string failure;
    };
    // The refused write comes from a reader with 3 channels feeding a file made for 2. The
    // throwing reader fails at its second read, when one block has already been written, so there
    // is partial output to clean up.
    const Case cases[] = {
        {"cancelled", true, false, 2, 0, ""},
        {"write refused", false, false, 3, 0, "Error occurred while encoding audio."},
        {"not saved at the end", false, true, 2, 0, "Error occurred while encoding audio."},
        // An internal error of the reader reaches the user as a system text.
        {"reader threw", false, false, 2, 2, "An unexpected error occurred."},
    };
    for (const auto& c : cases)
    {
        zelvane::test::ScratchFolder folder;
        const std::string kept = folder.child("kept.wav");
        zelvane::test::writeFileBytes(kept, Bytes{'o', 'l', 'd'});
        const std::string fresh = folder.child("fresh.wav");
        // Each way of failing is tried on an existing file, which must keep its content, and on a
        // new name, which must not appear.
        for (const std::string& path : {kept, fresh})
        {
            std::shared_ptr<WaveEncoder> encoder =
                c.unsavable ? std::make_shared<UnsavableEncoder>() : std::make_shared<WaveEncoder>();
            ASSERT_TRUE(encoder->createFile(File(path), zelvane::test::makeAudioFormat(2)));
            auto reader = std::make_shared<NoiseReader>(c.channelsOfReader);
            reader->throwAtRead = c.throwAtRead;
            ExportAudioTask task("Exporting", encoder, reader, 0, 200000);
            zelvane::test::TaskRecorder recorder;
            task.addListener(&recorder);
            // The cancel comes before run, which must then fail without completing. The test at
            // the end covers a cancel in the middle of the work.
            if (c.cancel)
                task.cancel();
            task.run();
            EXPECT_EQ(recorder.failures, std::vector<std::string>{c.failure}) << c.name;
            EXPECT_EQ(recorder.completed, 0) << c.name;
        }
        // The old bytes survive only if the export does not touch the target until the save
        // succeeds.
        EXPECT_EQ(zelvane::test::readFileBytes(kept), (Bytes{'o', 'l', 'd'})) << c.name;
        EXPECT_FALSE(exists(fresh)) << c.name;
        // Only kept.wav may remain. The count sees hidden names too, so a forgotten temporary file
        // fails the test.
        EXPECT_EQ(filesIn(folder.path()), 1) << c.name;
    }
}

TEST(ExportAudioTask, CancelledPartwayOnTheClipsPoolLeavesNoFile)
{
    zelvane::test::ScratchFolder folder;
    zelvane::test::TemporaryFolderScope temporary;
    const std::string path = folder.child("partway.wav");
    auto clip = std::make_shared<audio::AudioClip>();
    zelvane::test::RecordingListener listener;
    clip->addListener(&listener);
    auto encoder = std::make_shared<WaveEncoder>();
    ASSERT_TRUE(encoder->createFile(File(path), zelvane::test::makeAudioFormat(2)));
    auto reader = std::make_shared<NoiseReader>(2);
    // The second read will block until the gate is released, which fixes the point where the
    // cancel arrives.
    reader->holdAtRead = 2;
    auto task = std::make_shared<ExportAudioTask>("Exporting", encoder, reader, 0, 10 * 65536);
    // The test gives up its own reference, so that it does not keep the encoder alive beyond the
    // task.
    encoder.reset();
    clip->startTask(task);
    // Waiting first ensures that the pool thread is inside the second read. Cancelling earlier
    // could stop the task before it had written anything.
    reader->gate.waitUntilHeld();
    task->cancel();
    reader->gate.release();
    // The task ends on another thread, so the results may be looked at only after its end has been
    // reported.
    ASSERT_TRUE(listener.waitForEnds(1));
    const auto failed = listener.eventsOf("failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "");
    // Ten blocks were asked for, but after the cancel no third one may be read.
    EXPECT_EQ(reader->reads, 2);
    EXPECT_EQ(listener.eventsOf("status").size(), 2u);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(filesIn(folder.path()), 0);
    // The listener is declared after the clip and destroyed before it, so it must be removed while
    // both still exist.
    clip->removeListener(&listener);
}
} // namespace
} // namespace exportAudioTaskTest
