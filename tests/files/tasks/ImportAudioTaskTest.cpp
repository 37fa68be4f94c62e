/*
 * Runs ImportAudioTask from a reader into an AudioClip, then checks the clip, the listener's
 * events, the warnings and the undo list. The sources are WAV and FLAC files written by the tests
 * themselves, or readers that make up samples and can stop or fall short at a chosen read. Most
 * tests call run() directly, so results can be read as soon as it returns; the pool test starts
 * the task through the clip and has to wait for its end. A completed import brings samples,
 * properties and anchors together, while a cancelled or failed one must leave the clip as it was.
 */
#include "files/tasks/ImportAudioTask.h"
#include "dsp/signal/AudioFormatConversion.h"
#include "files/flac/FlacDecoder.h"
#include "files/flac/FlacEncoder.h"
#include "files/metadata/MetadataIds.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "model/clip/AudioClip.h"
#include "model/content/AnchorSupport.h"
#include "model/readers/AudioProcessingReader.h"
#include "tests/files/support/FilesTestSupport.h"
#include "tests/files/tasks/NoiseReader.h"
#include "tests/files/tasks/TaskRecorder.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::files;
using velmor::audio::AudioClip;
using velmor::editing::ImportAudioTask;

namespace
{
// Compared as a prefix, so the reported message may go on with further detail.
const char* const temporaryFileError = "Unable to write to temporary file. Please check your temporary file folder "
                                       "setting in the Preferences (Edit menu)";

/** Writes a WAV file of noise with a title and returns its decoder. */
std::shared_ptr<WaveDecoder> makeDecoder(const std::string& path, int channels, int frames, const std::string& title)
{
    // Samples are stored as 32-bit floats so that they come back bit for bit and can be compared
    // with ASSERT_EQ. The checks here are EXPECT because ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    WaveEncoder encoder;
    encoder.setProperty(metadata::numberFormat, audio::NumberFormat::float32, false);
    encoder.setProperty(metadata::title, title, false);
    EXPECT_TRUE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(channels)));
    if (frames > 0)
    {
        EXPECT_EQ(encoder.write(zelvane::test::makeNoise(channels, frames)), frames);
    }
    // The encoder has to be closed before the same path is opened for reading, so that the file is
    // complete.
    EXPECT_TRUE(encoder.closeEncoder());
    auto decoder = std::make_shared<WaveDecoder>();
    EXPECT_TRUE(decoder->openFile(File(path)));
    return decoder;
}

// The anchor stands at 0 relative to the imported audio, not to the clip: imported at sample 500,
// it is expected at 500.
std::shared_ptr<AnchorSupport> trackSplitAt0(const std::string& label)
{
    auto anchors = std::make_shared<AnchorSupport>();
    auto anchor = std::make_shared<Anchor>(AnchorType::trackSplit, 0, 0);
    anchor->setProperty(Anchor::nameProperty, label, false);
    anchors->appendAnchor(anchor);
    return anchors;
}

/** Every sample of the clip, channel by channel. */
std::vector<std::vector<float>> clipSamples(AudioClip& clip)
{
    const int channels = clip.getNumOfChannels();
    // The whole clip is read as one block, so its length has to fit an int and its samples fit in
    // memory.
    const auto length = static_cast<int>(clip.getLength());
    auto reader = clip.createAudioReader(0);
    audio::Signal32 block(channels, length);
    reader->read(block);
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        out[static_cast<size_t>(c)].assign(block.getReadPointer(c), block.getReadPointer(c) + length);
    return out;
}

/** Delivers fewer samples than asked from its second read on. */
class ShortReader : public audio::BaseAudioReader
{
public:
    int read(audio::Signal32& block) override
    {
        // The whole block is filled even when fewer samples are reported, so the returned count is
        // the only sign of the short read.
        for (int c = 0; c < block.getNumChannels(); ++c)
            std::fill(block.getWritePointer(c), block.getWritePointer(c) + block.getNumSamples(), 0.25f);
        // The first block is delivered in full, which means the failure comes after the import has
        // already taken in good audio.
        return ++m_reads == 1 ? block.getNumSamples() : block.getNumSamples() / 2;
    }
    int m_reads = 0;
};

TEST(ImportAudioTask, ImportsSamplesMetadataAndAnchors)
{
    zelvane::test::ScratchFolder folder;
    // One sample more than 65536 forces a second block holding a single sample.
    auto decoder = makeDecoder(folder.child("song.wav"), 2, 65537, "Imported");
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(decoder->getFormat());
    // The title exists in both file and clip and must be replaced. The comment exists only in the
    // clip and must survive the copying of properties.
    clip->setProperty(metadata::title, std::string("Old"), false);
    clip->setProperty(metadata::comment, std::string("kept"), false);

    ImportAudioTask task("Importing the audio file song.wav", decoder, 0, decoder->getNumOfSourceSamples(), clip, 0,
                         decoder->getFormat(), trackSplitAt0("song"), false);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();

    ASSERT_EQ(recorder.completed, 1) << (recorder.failures.empty() ? "" : recorder.failures[0]);
    ASSERT_EQ(recorder.progress.size(), 2u);
    // The first report comes after 65536 of 65537 samples, and 100 * 65536 / 65537 is about
    // 99.9985.
    EXPECT_NEAR(recorder.progress[0], 99.9985f, 1e-3f);
    EXPECT_EQ(recorder.progress[1], 100.0f);
    EXPECT_EQ(clip->getLength(), 65537);
    // The task's last argument was false, so the import leaves no undo step.
    EXPECT_TRUE(clip->getUndoNames().empty());
    EXPECT_EQ(clip->getProperty<std::string>(metadata::title, ""), "Imported");
    EXPECT_EQ(clip->getProperty<std::string>(metadata::comment, ""), "kept");
    ASSERT_EQ(clip->getAnchorList().size(), 1u);
    EXPECT_EQ(clip->getAnchorList()[0]->m_type, AnchorType::trackSplit);

    const auto samples = clipSamples(*clip);
    // The factor 0.9 is the level makeNoise gives when no gain is passed, as in makeDecoder. The
    // comparison is exact because nothing between file and clip may alter a sample.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 65537; ++i)
            ASSERT_EQ(samples[static_cast<size_t>(c)][static_cast<size_t>(i)], zelvane::test::noiseSample(i, c) * 0.9f)
                << c << " " << i;
}

// A FLAC cut in half states its whole length; the frames that decode are imported, and the
// import hands on the decoder's warning of where the audio ended.
TEST(ImportAudioTask, ATruncatedFileImportsWhatDecodesWithAWarning)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("cut.flac");
    {
        FlacEncoder encoder;
        ASSERT_TRUE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(2)));
        ASSERT_EQ(encoder.write(zelvane::test::makeNoise(2, 200000, 0, 0.5f)), 200000);
        ASSERT_TRUE(encoder.closeEncoder());
    }
    auto bytes = zelvane::test::readFileBytes(path);
    // A FLAC file states its total length in its header, at the front, so the cut removes audio
    // frames but leaves the promise of 200000 samples.
    bytes.resize(bytes.size() / 2);
    zelvane::test::writeFileBytes(path, bytes);
    auto decoder = std::make_shared<FlacDecoder>();
    ASSERT_TRUE(decoder->openFile(File(path)));
    ASSERT_EQ(decoder->getNumOfSourceSamples(), 200000);

    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(decoder->getFormat());
    ImportAudioTask task("Importing", decoder, 0, 200000, clip, 0, decoder->getFormat(), nullptr, false);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();

    ASSERT_EQ(recorder.completed, 1) << (recorder.failures.empty() ? "" : recorder.failures[0]);
    const int64_t kept = clip->getLength();
    // Half the bytes hold only roughly half the samples, since FLAC frames vary in size. The wide
    // bounds around 100000 allow for that.
    EXPECT_GT(kept, 60000);
    EXPECT_LT(kept, 140000);
    ASSERT_EQ(task.getWarnings().size(), 1u);
    // The position named in the warning has to agree with the length the clip really got.
    EXPECT_NE(task.getWarnings()[0].find("(sample " + std::to_string(kept) + " of 200000)"), std::string::npos)
        << task.getWarnings()[0];
    const auto samples = clipSamples(*clip);
    // Every 101st sample is enough to notice a shift or a gap. The tolerance covers the rounding
    // to FLAC's integer samples.
    for (int i = 0; i < kept; i += 101)
        ASSERT_NEAR(samples[1][static_cast<size_t>(i)], 0.5f * zelvane::test::noiseSample(i, 1), 1e-4f) << i;
}

// Converted to another rate on its way into the clip, a cut file still ends where its audio
// ends, and the decoder's warning still reaches whoever started the import.
TEST(ImportAudioTask, ATruncatedFileUnderAFormatConversionKeepsItsEndAndWarning)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("cut48.flac");
    audio::AudioFormat format48 = zelvane::test::makeAudioFormat(2);
    format48.setSampleRate(48000.0);
    {
        FlacEncoder encoder;
        ASSERT_TRUE(encoder.createFile(File(path), format48));
        ASSERT_EQ(encoder.write(zelvane::test::makeNoise(2, 480000, 0, 0.5f)), 480000);
        ASSERT_TRUE(encoder.closeEncoder());
    }
    auto bytes = zelvane::test::readFileBytes(path);
    bytes.resize(bytes.size() / 10);
    zelvane::test::writeFileBytes(path, bytes);
    auto decoder = std::make_shared<FlacDecoder>();
    ASSERT_TRUE(decoder->openFile(File(path)));
    // What the decoder itself delivers before its data ends.
    long long decodable = 0;
    {
        // A second decoder does the counting, so the one handed to the import is still at its
        // start and has not yet met the broken end.
        auto counter = std::make_shared<FlacDecoder>();
        ASSERT_TRUE(counter->openFile(File(path)));
        audio::Signal32 block(2, 4096);
        // Starting at 4096 lets the loop begin, and the first short read ends it after its count
        // has been added: reads of 4096, 4096 and 1000 give 9192.
        for (int got = 4096; got == 4096; decodable += got)
            got = counter->read(block);
    }
    ASSERT_GT(decodable, 0);
    // A tenth of the bytes must yield well under a fifth of the samples, or the file was not
    // really cut.
    ASSERT_LT(decodable, 480000 / 5);

    auto conversion = std::make_shared<audio::AudioFormatConversion>();
    conversion->setFormat(format48, zelvane::test::makeAudioFormat(2));
    // The task sees only this wrapping reader, so the end of the audio and the decoder's warning
    // both have to pass through it.
    auto reader = std::make_shared<audio::AudioProcessingReader>(decoder, conversion);
    auto clip = std::make_shared<AudioClip>();
    ImportAudioTask task("Importing", reader, 0, reader->getNumOfSourceSamples(), clip, ImportAudioTask::appendAtEnd,
                         reader->getFormat(), nullptr, false);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();

    ASSERT_EQ(recorder.completed, 1) << (recorder.failures.empty() ? "" : recorder.failures[0]);
    // The clip counts in 44100 Hz samples, so 48000 decodable source samples would become 44100.
    EXPECT_EQ(clip->getLength(), std::llround(static_cast<double>(decodable) * 44100.0 / 48000.0));
    ASSERT_EQ(task.getWarnings().size(), 1u);
    // The warning counts in the file's own samples at 48000 Hz, not in those of the clip.
    EXPECT_NE(task.getWarnings()[0].find("(sample " + std::to_string(decodable) + " of 480000)"), std::string::npos)
        << task.getWarnings()[0];
}

TEST(ImportAudioTask, AppendingBehindAudioMovesAnchorsOnceAndMakesAnUndoStep)
{
    zelvane::test::ScratchFolder folder;
    auto first = makeDecoder(folder.child("a.wav"), 2, 1000, "A");
    auto second = makeDecoder(folder.child("b.wav"), 2, 700, "B");
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(first->getFormat());
    // Fills the clip without an undo step, so that the undo list checked later can hold only the
    // second import.
    ImportAudioTask("one", first, 0, 1000, clip, 0, first->getFormat(), nullptr, false).run();
    ASSERT_EQ(clip->getLength(), 1000);
    auto late = std::make_shared<Anchor>(AnchorType::label, 600, 0);
    clip->appendAnchor(late);

    // Position 500 lies inside the 1000 samples, so what follows it has to make room for 700 more.
    ImportAudioTask task("two", second, 0, 700, clip, 500, second->getFormat(), trackSplitAt0("b"), true);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();
    ASSERT_EQ(recorder.completed, 1);
    EXPECT_EQ(clip->getLength(), 1700);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Import audio"});
    const auto anchors = clip->getAnchorList();
    ASSERT_EQ(anchors.size(), 2u);
    // The label moves once, from 600 to 1300; moved twice it would stand at 2000. The new anchor
    // goes from 0 to 500 and must not be pushed on by the audio it came with.
    EXPECT_EQ(anchors[0]->m_position, 1300);
    EXPECT_EQ(anchors[1]->m_position, 500);
}

TEST(ImportAudioTask, EmptyRangeStillCopiesMetadataAndAnchors)
{
    zelvane::test::ScratchFolder folder;
    auto decoder = makeDecoder(folder.child("a.wav"), 1, 10, "Title");
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(decoder->getFormat());
    // Start and end are both 4, so there is no block to read and no progress to report, yet the
    // task completes.
    ImportAudioTask task("none", decoder, 4, 4, clip, 0, decoder->getFormat(), trackSplitAt0("a"), false);
    zelvane::test::TaskRecorder recorder;
    task.addListener(&recorder);
    task.run();
    EXPECT_EQ(recorder.completed, 1);
    EXPECT_TRUE(recorder.progress.empty());
    EXPECT_EQ(clip->getLength(), 0);
    EXPECT_EQ(clip->getProperty<std::string>(metadata::title, ""), "Title");
    EXPECT_EQ(clip->getAnchorList().size(), 1u);
}

TEST(ImportAudioTask, CancelOrShortReadLeaveTheClipUnchanged)
{
    zelvane::test::ScratchFolder folder;
    auto format = zelvane::test::makeAudioFormat(1);
    struct Case
    {
        const char* name;
        bool cancel;
        std::string failure;
    };
    // The cancelled case is cancelled before run() begins. The other one needs more than one block
    // for its 200000 samples and fails on the second.
    for (const auto& c :
         {Case{"cancelled", true, ""}, Case{"short read", false, "Error occurred while reading audio."}})
    {
        auto clip = std::make_shared<AudioClip>();
        clip->setFormat(format);
        auto reader = std::make_shared<ShortReader>();
        ImportAudioTask task("x", reader, 0, 200000, clip, 0, format, trackSplitAt0("x"), true);
        zelvane::test::TaskRecorder recorder;
        task.addListener(&recorder);
        if (c.cancel)
            task.cancel();
        task.run();
        // Expects exactly one report. A cancelled task also arrives through taskFailed, told apart
        // by its empty message.
        EXPECT_EQ(recorder.failures, std::vector<std::string>{c.failure}) << c.name;
        EXPECT_EQ(recorder.completed, 0) << c.name;
        EXPECT_EQ(clip->getLength(), 0) << c.name;
        EXPECT_TRUE(clip->getAnchorList().empty()) << c.name;
        EXPECT_TRUE(clip->getUndoNames().empty()) << c.name;
    }
}
using zelvane::test::NoiseReader;

TEST(ImportAudioTask, EveryBlockIsReadIntoTheSameSignal)
{
    // Declared before the clip so that it is destroyed after it, while the clip may still have its
    // sample storage in the folder.
    zelvane::test::TemporaryFolderScope folder;
    auto clip = std::make_shared<AudioClip>();
    const auto format = zelvane::test::makeAudioFormat(2);
    clip->setFormat(format);
    auto reader = std::make_shared<NoiseReader>(2);
    ImportAudioTask("x", reader, 0, 5 * ImportAudioTask::blockSize + 7, clip, 0, format, nullptr, false).run();
    ASSERT_EQ(clip->getLength(), 5 * ImportAudioTask::blockSize + 7);
    // Five full blocks and one of 7 samples make six reads.
    ASSERT_EQ(reader->storages.size(), 6u);
    // The addresses are only compared, never followed, so it does not matter that the signal is
    // gone by now. Equal addresses show that the short last block reuses the same memory too.
    for (const float* storage : reader->storages)
        EXPECT_EQ(storage, reader->storages[0]);
}

/** A clip of 1000 imported samples and one undoable import of 500 behind them. */
std::shared_ptr<AudioClip> clipWithAnUndoStep(const audio::AudioFormat& format)
{
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(format);
    ImportAudioTask("first", std::make_shared<NoiseReader>(format.getNumChannels()), 0, 1000, clip, 0, format, nullptr,
                    false)
        .run();
    // Only this import can be undone. Undoing it has to take away its 500 samples and its anchor,
    // leaving 1000 samples and none.
    ImportAudioTask("second", std::make_shared<NoiseReader>(format.getNumChannels()), 0, 500, clip, 1000, format,
                    trackSplitAt0("b"), true)
        .run();
    EXPECT_EQ(clip->getLength(), 1500);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Import audio"});
    return clip;
}

TEST(ImportAudioTask, AFailedImportOnTheClipsPoolLeavesTheClipAndItsUndoAsTheyWere)
{
    // Cancelled partway, or the temporary storage full partway: the clip is exactly as before,
    // no change is left open, and the earlier step still undoes.
    for (const bool cancel : {true, false})
    {
        zelvane::test::TemporaryFolderScope folder;
        const auto format = zelvane::test::makeAudioFormat(2);
        auto clip = clipWithAnUndoStep(format);
        clip->setProperty(metadata::title, std::string("Before"), false);
        // Taken after the title is set, so the comparison also notices if the failed import's
        // properties reach the clip.
        const zelvane::test::State before = zelvane::test::stateOf(*clip);
        zelvane::test::RecordingListener listener;
        clip->addListener(&listener);

        auto reader = std::make_shared<NoiseReader>(2);
        // Reads are counted from 1, so 0 means that no read is held.
        reader->holdAtRead = cancel ? 3 : 0;
        auto task = std::make_shared<ImportAudioTask>("import", reader, 0, 40 * ImportAudioTask::blockSize, clip, 700,
                                                      format, trackSplitAt0("new"), true);
        {
            // Room for a few blocks beyond what the clip's sample file holds already.
            const long long used = clip->getTemporaryManager()->getBytesUsed()[0].first;
            // The limit ends with this scope, before the undo below has to work on the clip again.
            std::unique_ptr<zelvane::test::FileSizeLimit> limit;
            if (!cancel)
                limit = std::make_unique<zelvane::test::FileSizeLimit>(used + 3 * 8 * ImportAudioTask::blockSize);
            clip->startTask(task);
            if (cancel)
            {
                // Cancelling while the third read is held puts the cancel at a known point.
                // Without the wait the task could end earlier or later and the read count below
                // would vary.
                reader->gate.waitUntilHeld();
                task->cancel();
                reader->gate.release();
            }
            // The task works on another thread, so the reader and the events can be checked only
            // after its end has been reported.
            ASSERT_TRUE(listener.waitForEnds(1));
        }
        const auto failed = listener.eventsOf("failed");
        ASSERT_EQ(failed.size(), 1u) << cancel;
        if (cancel)
        {
            EXPECT_EQ(failed[0].text, "");
            // The held read was the third, and the cancel has to be noticed before a fourth
            // begins.
            EXPECT_EQ(reader->reads, 3);
        }
        else
        {
            EXPECT_EQ(failed[0].text.rfind(temporaryFileError, 0), 0u) << failed[0].text;
            EXPECT_LT(reader->reads, 40);
        }
        EXPECT_TRUE(listener.eventsOf("completed").empty());
        EXPECT_TRUE(listener.eventsOf("changed").empty());
        EXPECT_TRUE(zelvane::test::stateOf(*clip) == before) << cancel;
        // Returns false when no change is open, which shows that the failed import closed its own.
        EXPECT_FALSE(clip->commitChange());
        EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Import audio"});
        // Undoes the 500 samples of the earlier import, so the failure has not damaged that step.
        clip->undo(1);
        EXPECT_EQ(clip->getLength(), 1000);
        EXPECT_TRUE(clip->getAnchorList().empty());
        // The listener is destroyed before the clip, which must not keep a pointer to it.
        clip->removeListener(&listener);
    }
}
} // namespace
