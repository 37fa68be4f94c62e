/*
 * Burns track lists through a recording task into a CUE/BIN image instead of a real drive and
 * checks what arrives there. A layout of tracks goes into a recorder, a task built from that
 * recorder asks the writer factory for a disc writer, and a log collects what the task reports.
 * The tracks read from computed signals, so the expected value of any sample can be worked out
 * again from its frame and channel. Track data production and the layout's snapshots, undo and
 * copying are also tested without a burn. The last test leaves the factory unset and goes through
 * libburn itself.
 */
#include "files/cd/AudioCDRecorder.h"
#include "files/cd/AudioCdLayout.h"
#include "files/cd/AudioTrackProducer.h"

#include "core/properties/Variant.h"
#include "tests/files/cd/CueBinDiscWriter.h"
#include "tests/files/support/FilesTestSupport.h"
#include "tests/model/readers/ReaderTestSources.h"
#include "tests/support/TaskEventLog.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>
#include <libburn/libburn.h>

#include <cmath>
#include <regex>

using velmor::Variant;
using velmor::cd::AudioCDRecorder;
using velmor::cd::AudioTrackProducer;
using velmor::cd::RecordingTask;
using velmor::editing::AudioCdLayout;
using velmor::editing::AudioCdTrack;
using zelvane::test::CueBinDiscWriter;
using zelvane::test::FunctionReader;
using zelvane::test::TaskEventLog;

namespace
{
/** A distinct 16-bit value per frame and channel, so that every sample can be checked. */
float cdSample(long long i, int c)
{
    // The remainder lies in 0..60000, so the value lies in -30000..30000 and fits 16 bits. Frame 1
    // of channel 1 gives 7 + 13001 - 30000 = -16992. Dividing by a power of two is exact in float,
    // so multiplying by 32768 recovers the integer. As 7 and 60001 share no factor, a channel
    // repeats only after 60001 frames, and a shifted or swapped sample shows up.
    return static_cast<float>(((i * 7 + c * 13001) % 60001) - 30000) / 32768.0f;
}

// The length counts frames at the track's own rate, so five seconds at 48 kHz is 240000. The
// default pre-gap of 2 seconds is 150 CD blocks at 75 blocks a second.
std::shared_ptr<AudioCdTrack> trackOf(int channels, double rate, long long length, double preGap = 2.0,
                                      std::function<float(long long, int)> f = cdSample)
{
    auto track = std::make_shared<AudioCdTrack>();
    track->m_reader = std::make_shared<FunctionReader>(channels, rate, length, std::move(f));
    track->m_preGapSeconds = preGap;
    return track;
}

/** Hands the task a writer the test keeps after the task has let go of it. */
struct Forward : velmor::cd::DiscWriter
{
    explicit Forward(velmor::cd::DiscWriter& to) : target(to) {}
    bool open(std::string& e) override { return target.open(e); }
    bool start(const velmor::cd::DiscBurn& b, std::string& e) override { return target.start(b, e); }
    velmor::cd::DiscStatus getStatus() override { return target.getStatus(); }
    void abort() override { target.abort(); }
    void close(bool eject) override { target.close(eject); }
    // Not owned: the target must outlive this object. Burn keeps it in m_writer, so its recorded
    // burns, aborts and closes can still be read after the task has destroyed the forwarder.
    velmor::cd::DiscWriter& target;
};

// Everything one burn needs, in an order that matters: members are destroyed from last to first,
// so the recorder goes before the writer and the writer before the folder it writes into. The
// factory captures this, so a Burn must stay where it was built.
struct Burn
{
    zelvane::test::ScratchFolder folder;
    std::unique_ptr<CueBinDiscWriter> m_writer;
    AudioCDRecorder recorder;
    // Stays null until the task asks for a writer; tests use that to prove that a refusal came
    // before any drive was touched.
    CueBinDiscWriter* writer = nullptr;
    TaskEventLog log;

    explicit Burn(std::shared_ptr<AudioCdLayout> layout, int millisecondsPerBlock = 0, bool openable = true)
    {
        recorder.m_layout = std::move(layout);
        // The tests expect this to reach the writer as 705.6 kilobytes a second: 300 * 2352 bytes
        // per block / 1000.
        recorder.m_speed = 300;
        // The only device, so 0 is the only valid index.
        recorder.setDevices({"test-drive"});
        recorder.setWriterFactory(
            [this, millisecondsPerBlock, openable](const std::string&)
            {
                // A second call would destroy the first writer while its forwarder might still
                // refer to it, so a Burn serves one running task at a time.
                m_writer = std::make_unique<CueBinDiscWriter>(folder.path(), openable, millisecondsPerBlock);
                writer = m_writer.get();
                return std::make_unique<Forward>(*writer);
            });
    }

    /** Runs one burn on this thread and returns the reports other than progress. */
    std::vector<std::string> run(bool eject = false, std::function<void(RecordingTask&)> during = {})
    {
        auto task = std::make_shared<RecordingTask>(&recorder, eject);
        task->addListener(&log);
        // The side thread starts before task->run(), so during may act before the burn has begun
        // and must do its own waiting.
        std::thread side;
        if (during)
            side = std::thread([&] { during(*task); });
        task->run();
        // Joining comes before the log is read, so that whatever during caused is in it. A
        // std::thread destroyed while still joinable would also end the program.
        if (side.joinable())
            side.join();
        std::vector<std::string> reports;
        for (const auto& e : log.events())
            if (e.rfind("status:", 0) != 0)
                reports.push_back(e);
        return reports;
    }
};

// Expects a plain 44-byte WAV header followed directly by 16-bit samples, left and right in turn.
// An incomplete last pair of bytes is ignored.
std::vector<int16_t> wavSamples(const std::string& path)
{
    const auto bytes = zelvane::test::readFileBytes(path);
    std::vector<int16_t> samples;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return samples;
}
} // namespace

// Shows what a snapshot covers. The track list returns with the same track objects, not copies of
// them, while other fields keep their current values.
TEST(AudioCdLayout, SnapshotsRestoreTheTrackListAndCopiesShareTracks)
{
    AudioCdLayout layout;
    layout.m_mediaCatalogNumber = "1234567890123";
    const auto first = trackOf(2, 44100, 44100 * 5);
    layout.m_tracks.push_back(first);
    const Variant before = layout.getContentAsVariant();
    layout.m_tracks.push_back(trackOf(2, 44100, 44100 * 5));
    layout.m_mediaCatalogNumber = "9999999999999";

    layout.setContentFromVariant(before);
    ASSERT_EQ(layout.m_tracks.size(), 1u);
    EXPECT_EQ(layout.m_tracks[0], first);
    // The catalog number is not part of the snapshot, so the later value survives the restore.
    EXPECT_EQ(layout.m_mediaCatalogNumber, "9999999999999");
    EXPECT_EQ(layout.m_format, AudioCdLayout::cdFormat());

    // The copy has its own list but points to the same tracks, so a pre-gap changed through the
    // copy changes in the original too. The catalog number is not copied.
    AudioCdLayout copy(layout);
    copy.m_tracks[0]->m_preGapSeconds = 0.5;
    EXPECT_EQ(layout.m_tracks[0]->m_preGapSeconds, 0.5);
    EXPECT_TRUE(copy.m_mediaCatalogNumber.empty());

    try
    {
        // A variant of the wrong type must throw before the layout is altered; the single track is
        // still there afterwards.
        layout.setContentFromVariant(Variant(std::string("not a layout")));
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
    }
    EXPECT_EQ(layout.m_tracks.size(), 1u);
}

TEST(AudioCdLayout, ListenersHearOfEveryChangeUndoAndRedo)
{
    struct Counter : AudioCdLayout::Listener
    {
        int told = 0;
        void layoutChanged(AudioCdLayout*) override { ++told; }
    } counter;
    AudioCdLayout layout;
    layout.addListener(&counter);
    ASSERT_TRUE(layout.initChange(true, "Add track"));
    layout.m_tracks.push_back(trackOf(2, 44100, 44100 * 5));
    layout.endChange();
    layout.undo(1);
    EXPECT_TRUE(layout.m_tracks.empty());
    layout.redo(1);
    EXPECT_EQ(layout.m_tracks.size(), 1u);
    // One call each for the finished change, the undo and the redo. Pushing into m_tracks tells
    // nobody, so edits have to stand between initChange and endChange.
    EXPECT_EQ(counter.told, 3);
}

/** Passes a reader through until it has delivered a number of frames, then delivers none. */
class ShortAfterReader : public velmor::audio::BaseAudioReader
{
public:
    ShortAfterReader(std::shared_ptr<velmor::audio::BaseAudioReader> source, int64_t limit)
        : m_source(std::move(source)), m_limit(limit)
    {
        // Takes over the full length of the source, so it promises more than it will deliver; that
        // gap is what the producer has to notice.
        m_format = m_source->getFormat();
        m_length = m_source->getNumOfSourceSamples();
    }
    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override
    {
        m_position = position;
        return m_source->setPosition(position);
    }
    int64_t getPosition() const override { return m_position; }
    int read(velmor::audio::Signal32& block) override
    {
        m_source->read(block);
        // Counts only the frames below the limit: with limit 1000, position 588 and a block of 588
        // frames it returns 412. Past the limit the difference is negative and is clamped to 0.
        const int n = static_cast<int>(std::clamp<int64_t>(m_limit - m_position, 0, block.getNumSamples()));
        // The position moves by the whole block, not by the count returned, so after falling short
        // once each following read delivers nothing.
        m_position += block.getNumSamples();
        return n;
    }

private:
    std::shared_ptr<velmor::audio::BaseAudioReader> m_source;
    int64_t m_limit;
    int64_t m_position = 0;
};

TEST(AudioTrackProducer, FillsWholeBlocksOfLittleEndianStereo)
{
    // Lengths round up to whole blocks of 588 frames: one frame more needs a second block, and an
    // empty source needs none.
    for (const auto& [samples, blocks] : std::vector<std::pair<long long, long long>>{{588, 1}, {589, 2}, {0, 0}})
    {
        AudioTrackProducer producer(std::make_shared<FunctionReader>(2, 44100, samples, cdSample));
        EXPECT_EQ(producer.getLengthInBlocks(), blocks) << samples;
    }
    AudioTrackProducer producer(std::make_shared<FunctionReader>(2, 44100, 589, cdSample));
    producer.prepare();
    // Room for two blocks of 588 frames * 4 bytes = 2352. With 589 source frames the second block
    // holds one real frame and 587 of padding, and still counts as completely produced.
    std::vector<unsigned char> block(2 * 2352);
    EXPECT_EQ(producer.produce(block.data(), 2352), 2352);
    EXPECT_EQ(producer.produce(block.data() + 2352, 2352), 2352);
    // A frame takes four bytes, left channel first and the low byte first within each sample, so
    // channel c starts at frame * 4 + c * 2.
    for (int frame = 0; frame < 2 * 588; ++frame)
        for (int c = 0; c < 2; ++c)
        {
            const auto value =
                static_cast<int16_t>(block[size_t(frame * 4 + c * 2)] | (block[size_t(frame * 4 + c * 2 + 1)] << 8));
            const int expected = frame < 589 ? static_cast<int>(std::lround(cdSample(frame, c) * 32768.0f)) : 0;
            ASSERT_EQ(value, expected) << "frame " << frame << " channel " << c;
        }
}

// A source that delivers less than its length mid-track fails the block instead of filling it
// with silence; the silence after the last sample of a track is padding and is fine.
TEST(AudioTrackProducer, ASourceThatStopsShortFailsTheBlock)
{
    auto source = std::make_shared<FunctionReader>(2, 44100, 44100, cdSample);
    auto failing = std::make_shared<ShortAfterReader>(source, 1000);
    AudioTrackProducer producer(failing);
    producer.prepare();
    std::vector<unsigned char> block(2352);
    EXPECT_EQ(producer.produce(block.data(), 2352), 2352); // 588 frames, all delivered
    EXPECT_EQ(producer.produce(block.data(), 2352), -1);   // stops at 1000 of 44100
}

// The whole burn into a CUE/BIN image: cdrdao reads its table of contents, bchunk splits it back
// into WAV files that match what the tracks hold, sample for sample.
TEST(RecordingTask, BurnsTracksWithTheirPreGapsIntoAnImageThatToolsRead)
{
    if (!zelvane::test::haveProgram("cdrdao") || !zelvane::test::haveProgram("bchunk"))
        GTEST_SKIP() << "cdrdao or bchunk missing";
    auto layout = std::make_shared<AudioCdLayout>();
    layout->m_mediaCatalogNumber = "0123456789012";
    layout->m_tracks = {trackOf(2, 44100, 5 * 44100 + 100, 2.0), trackOf(2, 44100, 4 * 44100, 0.5),
                        trackOf(2, 44100, 6 * 44100 - 7, 0.0)};
    Burn burn(layout);
    const auto reports = burn.run(true);
    // The whole list is compared, so an additional failure or a second completion would also be
    // caught.
    ASSERT_EQ(reports, (std::vector<std::string>{"started:Initializing burning engine", "completed"}));
    ASSERT_NE(burn.writer, nullptr);
    ASSERT_EQ(burn.writer->burns.size(), 1u);
    const auto& plan = burn.writer->burns[0];
    EXPECT_FLOAT_EQ(plan.speedKilobytesPerSecond, 705.6f);
    EXPECT_EQ(plan.mediaCatalogNumber, "0123456789012");
    ASSERT_EQ(plan.tracks.size(), 3u);
    EXPECT_EQ(plan.tracks[0].preGapBlocks, 150);
    // Half a second is 37.5 blocks, and the fraction is cut off. cdrdao has to show the same 37
    // further down.
    EXPECT_EQ(plan.tracks[1].preGapBlocks, 37);
    EXPECT_EQ(plan.tracks[2].preGapBlocks, 0);
    EXPECT_EQ(burn.writer->closedWithEject, std::vector<bool>{true});

    // cdrdao finds the image beside the sheet only from the sheet's folder.
    const auto inFolder = "cd '" + burn.folder.path() + "' && ";
    // Error output is merged in, so that a failed check below prints cdrdao's complaint along with
    // the table.
    const auto toc = zelvane::test::commandOutput(inFolder + "cdrdao show-toc disc.cue 2>&1");
    EXPECT_NE(toc.find("CATALOG NUMBER: 0123456789012"), std::string::npos) << toc;
    EXPECT_NE(toc.find("PREGAP 00:00:37(    37)"), std::string::npos) << toc;
    EXPECT_EQ(zelvane::test::runCommand(inFolder + "cdrdao toc-info disc.cue > /dev/null 2>&1"), 0) << toc;
    // Lengths in blocks from the table: 5 s + 100 samples -> 376, 4 s -> 300, 6 s - 7 -> 450.
    std::regex span(R"(START\s+\S+\(\s*(\d+)\)\s+END\s+\S+\(\s*(\d+)\))");
    std::vector<long long> lengths;
    // The regex captures the block numbers in parentheses, and END minus START is the track's
    // length. The expected lengths contain no pre-gap blocks.
    for (std::sregex_iterator it(toc.begin(), toc.end(), span), end; it != end; ++it)
        lengths.push_back(std::stoll((*it)[2]) - std::stoll((*it)[1]));
    EXPECT_EQ(lengths, (std::vector<long long>{376, 300, 450}));

    const auto out = burn.folder.child("track");
    // bchunk numbers its output from the given base name, giving track01.wav, track02.wav and
    // track03.wav, which the loop below opens.
    ASSERT_EQ(
        zelvane::test::runCommand("cd '" + burn.folder.path() + "' && bchunk -w disc.bin disc.cue track > /dev/null"),
        0);
    const long long lengthsInSamples[] = {5 * 44100 + 100, 4 * 44100, 6 * 44100 - 7};
    for (int t = 0; t < 3; ++t)
    {
        const auto samples = wavSamples(out + "0" + std::to_string(t + 1) + ".wav");
        // One block is 588 frames * 2 channels = 1176 samples, so a remainder would mean that a
        // track was cut inside a block.
        ASSERT_EQ(samples.size() % 1176, 0u);
        // Mismatches are counted and checked once per track; a check per sample would flood the
        // output if the data were shifted.
        long long mismatches = 0;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const long long frame = static_cast<long long>(i / 2);
            const int c = static_cast<int>(i % 2);
            // Whatever follows a track's last frame must be silence. Track 1 has 220600 frames in
            // 376 blocks, which hold 221088, so 488 frames are padding.
            const int expected =
                frame < lengthsInSamples[t] ? static_cast<int>(std::lround(cdSample(frame, c) * 32768.0f)) : 0;
            mismatches += samples[i] != expected;
        }
        EXPECT_EQ(mismatches, 0) << "track " << t + 1;
    }
}

// A 48 kHz mono track is converted before burning, starting on time and keeping its end: a click
// at the first sample and one just before the end land where 44.1 kHz puts them.
TEST(RecordingTask, ConvertedTracksStartOnTimeAndKeepTheirTail)
{
    if (!zelvane::test::haveProgram("bchunk"))
        GTEST_SKIP() << "bchunk missing";
    const long long length = 5 * 48000;
    // Clicks fall on frame 0 and on frame 239520, which is 480 frames or 10 ms before the end. A
    // converter that dropped its last buffered output would lose the second one.
    const auto clicks = [length](long long i, int) { return (i == 0 || i == length - 480) ? 0.9f : 0.0f; };
    auto layout = std::make_shared<AudioCdLayout>();
    layout->m_tracks = {trackOf(1, 48000, length, 2.0, clicks)};
    Burn burn(layout);
    ASSERT_EQ(burn.run().back(), "completed");
    ASSERT_EQ(zelvane::test::runCommand("cd '" + burn.folder.path() + "' && bchunk -w disc.bin disc.cue t > /dev/null"),
              0);
    const auto samples = wavSamples(burn.folder.child("t01.wav"));
    std::vector<long long> peaks;
    for (size_t i = 0; i < samples.size(); i += 2)
    {
        EXPECT_EQ(samples[i], samples[i + 1]) << "mono feeds both speakers";
        // Conversion spreads a click over neighbouring frames. The threshold of about 9830 keeps
        // just the main peak of each, so the test expects exactly two.
        if (std::abs(samples[i]) > 0.3 * 32768)
            peaks.push_back(static_cast<long long>(i / 2));
    }
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_NEAR(peaks[0], 0, 1);
    // 239520 * 44100 / 48000 = 220059, with one frame of tolerance. A converter that did not make
    // up for its delay would shift both peaks.
    EXPECT_NEAR(peaks[1], (length - 480) * 44100 / 48000, 1);
}

// Each refusal still reports the start first, then fails with its exact message, and the writer
// factory is never called.
TEST(RecordingTask, RefusesWhatAnAudioCdCannotHoldBeforeWritingAnything)
{
    struct Case
    {
        const char* name;
        std::function<void(AudioCdLayout&)> make;
        const char* message;
    };
    const Case cases[] = {
        {"no tracks", [](AudioCdLayout&) {}, "There are no tracks to burn."},
        {"short track",
         [](AudioCdLayout& l) {
             // 44100 * 39 / 10 is 171990 frames, or 3.9 seconds. The first track is long enough,
             // so the message must name track 2.
             l.m_tracks = {trackOf(2, 44100, 44100 * 5), trackOf(2, 44100, 44100 * 39 / 10)};
         },
         "Track 2 is shorter than 4 seconds, the shortest track an audio CD allows."},
        {"too many tracks",
         [](AudioCdLayout& l)
         {
             // A hundred tracks of 4 seconds without pre-gaps last only 400 seconds, and each is
             // just long enough, so nothing but the count can cause the refusal.
             for (int i = 0; i < 100; ++i)
                 l.m_tracks.push_back(trackOf(2, 44100, 44100 * 4, 0.0));
         },
         "An audio CD holds at most 99 tracks; there are 100."},
        {"too long", [](AudioCdLayout& l) { l.m_tracks = {trackOf(2, 44100, 44100LL * 60 * 80)}; },
         "The tracks last 81 minutes with their pauses: more than the 80 minutes a CD holds."},
        {"catalog letters",
         [](AudioCdLayout& l)
         {
             l.m_tracks = {trackOf(2, 44100, 44100 * 5)};
             // Thirteen characters, so the length is right and only the two letters are wrong; the
             // next case has digits only but too few of them.
             l.m_mediaCatalogNumber = "12345678901ab";
         },
         "The catalog number must have 13 digits."},
        {"catalog short",
         [](AudioCdLayout& l)
         {
             l.m_tracks = {trackOf(2, 44100, 44100 * 5)};
             l.m_mediaCatalogNumber = "12345";
         },
         "The catalog number must have 13 digits."},
    };
    for (const auto& c : cases)
    {
        auto layout = std::make_shared<AudioCdLayout>();
        c.make(*layout);
        Burn burn(layout);
        EXPECT_EQ(burn.run(),
                  (std::vector<std::string>{"started:Initializing burning engine", std::string("failed:") + c.message}))
            << c.name;
        EXPECT_EQ(burn.writer, nullptr) << c.name;
    }
    // Exactly 80 minutes with the first pre-gap fits.
    auto layout = std::make_shared<AudioCdLayout>();
    // 80 minutes are 360000 blocks; 150 go to the pre-gap, which leaves 359850 for the track.
    // checkLayout returns an empty text when the layout fits.
    layout->m_tracks = {trackOf(2, 44100, 588LL * (80 * 60 * 75 - 150))};
    EXPECT_EQ(RecordingTask::checkLayout(*layout), "");
}

TEST(RecordingTask, AMissingOrBusyDriveIsReported)
{
    auto layout = std::make_shared<AudioCdLayout>();
    layout->m_tracks = {trackOf(2, 44100, 44100 * 5)};
    // One index below the range, one just past the single device and one far beyond it. All must
    // fail before a writer is created.
    for (int index : {-1, 1, 7})
    {
        Burn burn(layout);
        burn.recorder.m_deviceIndex = index;
        EXPECT_EQ(burn.run().back(), "failed:Couldn't open or write to the CD device") << index;
        EXPECT_EQ(burn.writer, nullptr);
    }
    // Here the index is valid and the writer is created, but opening it fails; the user gets the
    // same message.
    Burn busy(layout, 0, false);
    EXPECT_EQ(busy.run().back(), "failed:Couldn't open or write to the CD device");
}

// The panel may change the drive, the speed and the tracks while a burn runs on the recorder's
// thread: the queued burn keeps what was chosen when it was queued.
TEST(RecordingTask, ChangesAfterQueueingDoNotReachTheBurn)
{
    auto layout = std::make_shared<AudioCdLayout>();
    layout->m_tracks = {trackOf(2, 44100, 44100 * 5)};
    Burn burn(layout);
    // Built by hand instead of through Burn::run, because the changes have to fall between the
    // task's construction and its run. The constructor is where the settings must be taken over.
    auto task = std::make_shared<RecordingTask>(&burn.recorder, false);
    task->addListener(&burn.log);
    burn.recorder.m_speed = 600;
    burn.recorder.m_deviceIndex = 7;
    // Only the recorder lets go of the layout here; the task needs its own hold on the content to
    // go on.
    burn.recorder.m_layout = nullptr;
    burn.recorder.setDevices({});
    task->run();
    EXPECT_EQ(burn.log.events().back(), "completed");
    ASSERT_NE(burn.writer, nullptr);
    ASSERT_EQ(burn.writer->burns.size(), 1u);
    // The rate of the original speed 300. Had the later 600 reached the burn, it would be 1411.2.
    EXPECT_FLOAT_EQ(burn.writer->burns[0].speedKilobytesPerSecond, 705.6f);
    EXPECT_EQ(burn.writer->burns[0].tracks.size(), 1u);
}

// Cancelling aborts the burn once and is reported once, although the burn then ends failed.
TEST(RecordingTask, ACancelIsReportedOnce)
{
    auto layout = std::make_shared<AudioCdLayout>();
    // Ten seconds are 750 blocks; at 2 ms each the burn lasts at least 1.5 seconds, so a cancel
    // after 250 ms lands while it is running.
    layout->m_tracks = {trackOf(2, 44100, 44100 * 10)};
    Burn burn(layout, 2);
    const auto reports = burn.run(false,
                                  [&](RecordingTask& task)
                                  {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(250));
                                      task.cancel();
                                  });
    // A cancel ends as a failure with empty text, and it must appear once even though the aborted
    // burn fails as well.
    EXPECT_EQ(reports, (std::vector<std::string>{"started:Initializing burning engine", "failed:"}));
    EXPECT_EQ(burn.writer->aborts.load(), 1);
}

// libburn's file pseudo-drive takes no audio tracks: its refusal reaches the user, and the drive
// is let go.
TEST(RecordingTask, LibburnsRefusalReachesTheUserAndLetsGoOfTheDrive)
{
    zelvane::test::ScratchFolder folder;
    auto layout = std::make_shared<AudioCdLayout>();
    layout->m_tracks = {trackOf(2, 44100, 44100 * 5)};
    AudioCDRecorder recorder;
    recorder.m_layout = layout;
    // The "stdio:" prefix makes libburn treat a plain file as a drive, so this runs without
    // hardware. No writer factory is set, so the recorder uses its own.
    recorder.setDevices({"stdio:" + folder.child("disc.iso")});
    TaskEventLog log;
    auto task = std::make_shared<RecordingTask>(&recorder, false);
    task->addListener(&log);
    task->run();
    const auto events = log.events();
    ASSERT_FALSE(events.empty());
    const auto& last = events.back();
    ASSERT_EQ(last.rfind("failed:", 0), 0u) << last;
    // Text must follow the prefix, unlike a cancel, which leaves it empty. The wording comes from
    // libburn, so it is recorded below rather than compared.
    EXPECT_GT(last.size(), std::string("failed:").size()) << "the refusal says why";
    RecordProperty("refusal", last);
    // libburn scans for drives only when it holds none.
    burn::burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    int scanned = 0;
    // burn_drive_scan returns 0 while the scan is still running, a positive number once it is done
    // and a negative one on failure, so the loop polls until there is a verdict.
    while ((scanned = burn::burn_drive_scan(&infos, &count)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(scanned, 0) << "the drive is still held";
    // The drive list belongs to the caller after the scan and is released only if libburn supplied
    // one.
    if (infos != nullptr)
        burn::burn_drive_info_free(infos);
}
