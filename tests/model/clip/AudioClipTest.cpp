/*
 * Tests what an audio clip does around its edits: running tasks, ending them when it is destroyed,
 * nesting and aborting changes, and writing a recovery file. The task tests use small tasks that
 * hold the worker, log their name or run a given function, and wait for reported events rather
 * than for results alone. A clip and its copies share one task pool, which several tests use to
 * keep a queue alive or to observe its order. The recovery tests read the file back as raw bytes
 * at computed offsets, so a change to the record layout has to be followed there.
 */
#include "model/clip/AudioClip.h"

#include "core/streams/FileStream.h"
#include "core/streams/MemoryStream.h"
#include "core/tasks/BaseTask.h"
#include "model/content/EmptyAudioSource.h"
#include "model/tasks/ApplyProcessorTask.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/support/TaskEventLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sys/stat.h>
#include <thread>

using namespace zelvane::test;
using velmor::audio::AudioSegment;
using velmor::audio::EmptyAudioSource;

namespace
{
bool fileExists(const std::string& path)
{
    // An empty path counts as absent. Any other entry that stat can reach counts as present,
    // folders included.
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Reads in binary mode so that the byte offsets hold. A file that cannot be opened gives an empty
// vector.
std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Appends its name to a shared log when it runs; optionally waits for a release first. */
class LoggingTask : public velmor::BaseTask
{
public:
    // The log and its mutex are kept by reference and must outlive the task. Tasks that share a
    // log must share its mutex too.
    LoggingTask(std::string name, std::vector<std::string>& log, std::mutex& mutex)
        : m_name(std::move(name)), m_log(log), m_mutex(mutex)
    {
    }
    void run() override
    {
        // Reported before the hold, so that a test can tell a task occupying the worker from one
        // still in the queue.
        notifyTaskStarted(m_name);
        if (holdUntilReleased)
        {
            std::unique_lock<std::mutex> lock(m_holdMutex);
            // The flag is tested as well as the signal, so a release that comes before the wait is
            // not lost and a spurious wake-up does not end it. Cancelling does not end the hold;
            // only release() does.
            m_release.wait(lock, [this] { return m_released; });
        }
        // Checked after the hold, so a task cancelled while it was held ends as cancelled and
        // leaves no entry in the log.
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
        {
            // The entry is written before completion is reported, so a test that has waited for
            // the task's end finds it there.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(m_name);
        }
        notifyTaskCompleted();
    }
    void release()
    {
        // The flag changes under the same mutex the waiter holds while testing it, so the signal
        // cannot fall between its test and its sleep.
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_released = true;
        m_release.notify_all();
    }
    // Test access to the protected notifications.
    void sendCompleted() { notifyTaskCompleted(); }

    // Read by run() without a lock, so it has to be set before the task is started.
    bool holdUntilReleased = false;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    std::mutex& m_mutex;
    std::mutex m_holdMutex;
    std::condition_variable m_release;
    // Guarded by m_holdMutex. It is never cleared, so one release lasts for the life of the task.
    bool m_released = false;
};

class AudioClipTest : public ::testing::Test
{
protected:
    TemporaryFolderScope m_folder;
};
} // namespace

TEST_F(AudioClipTest, TasksOfAClipAndItsCopiesRunOneAfterTheOtherInStartOrder)
{
    auto clip = std::make_shared<AudioClip>();
    // Copying the clip makes both use the same queue, which is why the order must hold across the
    // two.
    AudioClip copy(*clip);
    RecordingListener listener;
    clip->addListener(&listener);
    copy.addListener(&listener);

    std::vector<std::string> log;
    std::mutex logMutex;
    auto first = std::make_shared<LoggingTask>("first", log, logMutex);
    first->holdUntilReleased = true;
    auto second = std::make_shared<LoggingTask>("second", log, logMutex);
    auto third = std::make_shared<LoggingTask>("third", log, logMutex);
    copy.startTask(first);
    clip->startTask(second);
    copy.startTask(third);
    // Gives the second and third tasks time to run too early, if the queue allowed it, while the
    // first is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(log.empty());
    first->release();
    // The log is complete only after all three ends.
    ASSERT_TRUE(listener.waitForEnds(3));
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(clip->getNumOfRunningTasks(), 0);
    EXPECT_EQ(copy.getNumOfRunningTasks(), 0);
}

TEST_F(AudioClipTest, EventsOfUnknownOrFinishedTasksAreDropped)
{
    auto clip = std::make_shared<AudioClip>();
    RecordingListener listener;
    clip->addListener(&listener);
    std::vector<std::string> log;
    std::mutex logMutex;

    LoggingTask stranger("stranger", log, logMutex);
    // The clip never started this task, so the report must not reach its listeners.
    clip->taskCompleted(&stranger);
    EXPECT_TRUE(listener.eventsOf("completed").empty());

    auto task = std::make_shared<LoggingTask>("task", log, logMutex);
    clip->startTask(task);
    ASSERT_TRUE(listener.waitForEnds(1));
    // A second completion report, sent after the clip has seen the first: the count must stay at
    // one.
    task->sendCompleted();
    EXPECT_EQ(listener.eventsOf("completed").size(), 1u);
}

TEST_F(AudioClipTest, AClipNotOwnedBySharedPointerCancelsAndWaitsForItsTasksWhenDestroyed)
{
    std::vector<std::string> log;
    std::mutex logMutex;
    auto blocker = std::make_shared<LoggingTask>("blocker", log, logMutex);
    blocker->holdUntilReleased = true;
    auto queued = std::make_shared<LoggingTask>("queued", log, logMutex);
    RecordingListener listener;
    {
        // As a local object the clip has no shared owner that a task could use to keep it alive,
        // so its destructor has to deal with both tasks.
        AudioClip clip;
        clip.addListener(&listener);
        clip.startTask(blocker);
        clip.startTask(queued);
        // The thread owns a reference: it may still be inside release() when the test ends.
        std::thread releaser(
            [blocker]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                blocker->release();
            });
        releaser.detach();
    }
    // Both tasks ended before the clip went: the blocker cancelled after its release, the queued
    // one without running.
    EXPECT_TRUE(log.empty());
    // A cancelled task reaches the clip's listeners as failed. Both are counted, the one that was
    // held and the one that never ran.
    EXPECT_EQ(listener.eventsOf("failed").size(), 2u);
}

namespace
{
/** On the first task's cancel report, lets the running task end and gives the freed worker time
    to take the next queued task. */
class ReleaseOnCancel : public velmor::BaseTask::Listener
{
public:
    explicit ReleaseOnCancel(LoggingTask& running) : m_running(running) {}
    void taskStarted(velmor::BaseTask*, const std::string&) override {}
    void taskCompleted(velmor::BaseTask*) override {}
    void taskFailed(velmor::BaseTask*, const std::string&) override
    {
        // Cancellation arrives here as a failure. The sleep is inside the callback, so the caller
        // cannot go on to the next queued task until the worker has had its chance to take it.
        m_running.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    void taskStatusUpdate(velmor::BaseTask*, const std::string&, float) override {}

private:
    // Not owned; the task has to outlive this listener.
    LoggingTask& m_running;
};
} // namespace

// The worker freed while the clip takes its queued tasks out must find the next one cancelled
// already, not run it to its end.
TEST_F(AudioClipTest, NoQueuedTaskRunsToItsEndWhileTheClipGoesAway)
{
    std::vector<std::string> log;
    std::mutex logMutex;
    auto running = std::make_shared<LoggingTask>("running", log, logMutex);
    running->holdUntilReleased = true;
    auto first = std::make_shared<LoggingTask>("first", log, logMutex);
    auto second = std::make_shared<LoggingTask>("second", log, logMutex);
    ReleaseOnCancel releaser(*running);
    // Attached to the task itself, so that it reacts to the withdrawal of the first queued task
    // and not to other events of the clip.
    first->addListener(&releaser);
    RecordingListener listener;
    {
        AudioClip clip;
        clip.addListener(&listener);
        clip.startTask(running);
        clip.startTask(first);
        clip.startTask(second);
        // The worker must already be held by the running task. Otherwise that task could be
        // withdrawn from the queue as well, and the race under test would not arise.
        while (listener.eventsOf("started").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The streamed front() is evaluated only when the check fails, and then the log is not empty.
    EXPECT_TRUE(log.empty()) << log.front();
    // The running task counts as well: it was cancelled during its hold and saw that once
    // released.
    EXPECT_EQ(listener.eventsOf("failed").size(), 3u);
}

namespace
{
using TaskEvents = zelvane::test::TaskEventLog;

/** Runs a function between its start and completion reports. */
class FunctionTask : public velmor::BaseTask
{
public:
    explicit FunctionTask(std::function<void()> body) : m_body(std::move(body)) {}
    void run() override
    {
        notifyTaskStarted("Function");
        // Cancellation is not looked at, so a body that destroys the clip it was started on still
        // ends with a completion report.
        m_body();
        notifyTaskCompleted();
    }

private:
    std::function<void()> m_body;
};
} // namespace

TEST_F(AudioClipTest, AClipReleasedOnItsOwnTaskThreadLeavesNoTaskTouchingIt)
{
    // A single owner, so that reset() destroys the clip at that very moment, on the thread that
    // calls it.
    auto clip = std::make_unique<AudioClip>();
    appendAudio(*clip, makeFormat(1, 44100.0), 1000, rampValue);
    // The copy shares the task pool, so the pool and its queue outlive the clip.
    AudioClip copy(*clip);
    RecordingListener clipListener;
    clip->addListener(&clipListener);

    auto apply = std::make_shared<velmor::editing::ApplyProcessorTask>(
        "Apply", clip->getSharedPointer(), timeSelection(0, 1000),
        std::make_shared<velmor::audio::BaseAudioProcessor>(), 2048, 1.0f, 1.0f);
    TaskEvents applyEvents;
    apply->addListener(&applyEvents);
    std::vector<std::string> applyEventsAtRelease;
    // Holds the releaser back until the second task is queued. Without it the clip could be gone
    // while this thread is still calling startTask on it.
    std::promise<void> bothQueued;
    auto releaser = std::make_shared<FunctionTask>(
        [&, queued = bothQueued.get_future().share()]
        {
            queued.wait();
            clip.reset();
            // Taken right after the clip is gone, on the same thread, to show that the withdrawal
            // was over by then and not just some time later.
            applyEventsAtRelease = applyEvents.events();
        });
    TaskEvents releaserEvents;
    releaser->addListener(&releaserEvents);
    clip->startTask(releaser);
    clip->startTask(apply);
    // From here on the clip belongs to the releaser's thread; this one does not touch it again.
    bothQueued.set_value();

    ASSERT_TRUE(releaserEvents.waitFor("completed"));
    // The task queued behind was withdrawn before the clip went and never started.
    EXPECT_EQ(applyEventsAtRelease, std::vector<std::string>{"failed:"});
    // Once a task started later on the shared pool has run, everything queued before it has.
    auto drain = std::make_shared<FunctionTask>([] {});
    TaskEvents drainEvents;
    drain->addListener(&drainEvents);
    copy.startTask(drain);
    ASSERT_TRUE(drainEvents.waitFor("completed"));
    EXPECT_EQ(applyEvents.events(), std::vector<std::string>{"failed:"});
    // The clip's listeners heard the release's start and the withdrawal, and nothing after the
    // clip had gone.
    ASSERT_EQ(clipListener.events.size(), 2u);
    EXPECT_EQ(clipListener.events[0].kind, "started");
    EXPECT_EQ(clipListener.events[1].kind, "failed");
    EXPECT_EQ(clipListener.events[1].task, apply);
}

TEST_F(AudioClipTest, UndoStepsAndPropertiesMayBeReadWhileATaskChangesTheClip)
{
    auto clip = makeClip(1, 44100.0, 1000, rampValue);
    constexpr int steps = 300;
    // The task holds a shared reference to the clip. The constant steps needs no capture.
    auto changer = std::make_shared<FunctionTask>(
        [clip]
        {
            for (int i = 0; i < steps; ++i)
            {
                // Held over the whole change, so that other holders of the content lock see a step
                // either complete or not at all.
                auto lock = clip->lockContent();
                clip->initChange(true, "Step " + std::to_string(i));
                // Twelve ids, 4096 to 4107, are overwritten in turn while the loop below reads the
                // first of them. The next line adds a new id each time, so the set of ids grows
                // while it is being listed.
                clip->setProperty(4096 + i % 12, "Title " + std::to_string(i), true);
                clip->setProperty(5000 + i, i, false);
                clip->commitChange();
            }
        });
    TaskEvents changerEvents;
    changer->addListener(&changerEvents);
    clip->startTask(changer);

    // The message thread reads meanwhile, without the content lock.
    size_t lastSteps = 0;
    bool stepsOnlyGrew = true;
    // Two events, the start and the end, mean that the task is over.
    while (changerEvents.events().size() < 2)
    {
        const auto names = clip->getUndoNames();
        // Nothing is undone here, so a count lower than the last one would mean that the list was
        // read in the middle of a change.
        stepsOnlyGrew = stepsOnlyGrew && names.size() >= lastSteps;
        lastSteps = names.size();
        (void)clip->isModified();
        (void)clip->getProperty<std::string>(4096, std::string());
        (void)clip->getPropertyIds();
    }
    ASSERT_TRUE(changerEvents.waitFor("completed"));
    EXPECT_TRUE(stepsOnlyGrew);
    const auto names = clip->getUndoNames();
    ASSERT_EQ(names.size(), static_cast<size_t>(steps));
    EXPECT_EQ(names.back(), "Step " + std::to_string(steps - 1));
    // The default of -1 cannot be mistaken for the stored 299.
    EXPECT_EQ(clip->getProperty<int>(5000 + steps - 1, -1), steps - 1);
}

TEST_F(AudioClipTest, ReadersAndTasksKeepASharedClipAlive)
{
    auto clip = makeClip(1, 44100.0, 1000, rampValue);
    auto reader = clip->createAudioReader(0);
    // Watches the clip without keeping it alive.
    std::weak_ptr<AudioClip> weak = clip;
    clip.reset();
    ASSERT_FALSE(weak.expired());
    Signal32 block(1, 10);
    reader->setPosition(500);
    ASSERT_EQ(reader->read(block), 10);
    EXPECT_FLOAT_EQ(block.getReadPointer(0)[0], rampValue(500, 0));
    reader.reset();
    // The reader was the last owner. If the clip lived on, something else would still be holding
    // it.
    EXPECT_TRUE(weak.expired());
}

TEST_F(AudioClipTest, RecoveryFileDescribesFormatSegmentsPropertiesAndAnchors)
{
    auto clip = makeClip(2, 44100.0, 1000, rampValue);
    ASSERT_TRUE(clip->initChange(false, "test"));
    ASSERT_TRUE(clip->commitChange());
    const std::string path = clip->getRecoveryFile().getPath();
    const auto bytes = readFile(path);

    // The manager's record varies in size, so it is saved a second time into memory just to learn
    // its length. The offsets behind it depend on that.
    auto managerRecord = std::make_shared<velmor::files::MemoryStream>();
    clip->getTemporaryManager()->saveState(managerRecord);
    const long long managerBytes = managerRecord->getLength();

    // 8 rate + 2 count + 2x2 speakers + manager + 2 x (4 count + 74 segment) + 12 x 4 texts
    // + 2 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4 empty text + UBF magic and an empty anchor list.
    const size_t head = 8 + 2 + 4 + static_cast<size_t>(managerBytes) + 2 * (4 + 74) + 48 + 34 + 4;
    // Greater, not equal: the anchor list follows the part counted here.
    ASSERT_GT(bytes.size(), head);
    double rate = 0.0;
    // Fields are copied out because they need not lie on an address that suits their type.
    std::memcpy(&rate, bytes.data(), 8);
    EXPECT_EQ(rate, 44100.0);
    // The count and the speaker ids take two bytes each, low byte first, so the low bytes are at
    // 8, 10 and 12.
    EXPECT_EQ(bytes[8], 2);
    EXPECT_EQ(bytes[10], static_cast<unsigned char>(velmor::audio::SpeakerId::left));
    EXPECT_EQ(bytes[12], static_cast<unsigned char>(velmor::audio::SpeakerId::right));

    // 14 is 8 for the rate, 2 for the count and 4 for two speakers.
    const size_t channel0 = 14 + static_cast<size_t>(managerBytes);
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + channel0, 4);
    EXPECT_EQ(count, 1);
    // A segment starts behind the 4-byte count with its start and end, 8 bytes each. The kind is
    // at 18 within the segment, and the 16-byte id of its manager at 20.
    long long start = -1, end = -1;
    std::memcpy(&start, bytes.data() + channel0 + 4, 8);
    std::memcpy(&end, bytes.data() + channel0 + 12, 8);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 1000);
    int16_t kind = -1;
    std::memcpy(&kind, bytes.data() + channel0 + 22, 2);
    EXPECT_EQ(kind, 0);
    const auto id = clip->getTemporaryManager()->getId().toBytes();
    EXPECT_EQ(0, std::memcmp(bytes.data() + channel0 + 24, id.data(), 16));

    // Skips both channels, each with a 4-byte count and one segment of 74 bytes. The twelve empty
    // texts take the next 48 bytes.
    const size_t tail = channel0 + 2 * 78;
    int16_t numberFormat = 0;
    std::memcpy(&numberFormat, bytes.data() + tail + 48, 2);
    EXPECT_EQ(numberFormat, 5);
    float tempo = 0.0f;
    std::memcpy(&tempo, bytes.data() + tail + 58, 4);
    EXPECT_EQ(tempo, 120.0f);
    int32_t rootNote = 0;
    std::memcpy(&rootNote, bytes.data() + tail + 62, 4);
    EXPECT_EQ(rootNote, 69);
}

TEST_F(AudioClipTest, RecoveryFileWritesSilenceShortAndEachForeignManagerOnce)
{
    auto other = makeClip(1, 44100.0, 300, rampValue);
    appendAudio(*other, makeFormat(1), 200, rampValue);
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(makeFormat(1));
    // Two regions of the other clip's manager, then a silence.
    const auto list = other->getSegmentList(0);
    // Each of the two appended pieces has its own segment, and both refer to the same manager.
    ASSERT_EQ(list.size(), 2u);
    clip->insertSegment(clip->getSingleChannelSelection(0), 0, list[0], false);
    clip->insertSegment(clip->getSingleChannelSelection(0), 300, list[1], false);
    clip->insertSegment(clip->getSingleChannelSelection(0), 500,
                        AudioSegment({0, 50}, 0, std::make_shared<EmptyAudioSource>(50, makeFormat(1))), false);
    clip->initChange(false, "test");
    ASSERT_TRUE(clip->commitChange());

    auto ownRecord = std::make_shared<velmor::files::MemoryStream>();
    clip->getTemporaryManager()->saveState(ownRecord);
    auto foreignRecord = std::make_shared<velmor::files::MemoryStream>();
    other->getTemporaryManager()->saveState(foreignRecord);
    const auto bytes = readFile(clip->getRecoveryFile().getPath());

    // One speaker only, so the header is two bytes shorter than that of a stereo clip.
    const size_t channel0 = 8 + 2 + 2 + static_cast<size_t>(ownRecord->getLength());
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + channel0, 4);
    ASSERT_EQ(count, 3);
    const size_t firstSegment = channel0 + 4;
    // The foreign manager's record is written along with the first segment that uses it. The
    // second segment takes just its 74 bytes; a repeated record would push the silence away from
    // the offset tested below.
    const size_t secondSegment = firstSegment + 74 + static_cast<size_t>(foreignRecord->getLength());
    const size_t silence = secondSegment + 74;
    int16_t kind = -1;
    std::memcpy(&kind, bytes.data() + secondSegment + 18, 2);
    EXPECT_EQ(kind, 0);
    std::memcpy(&kind, bytes.data() + silence + 18, 2);
    EXPECT_EQ(kind, 1);
    // After the 20-byte silence record come the twelve empty texts.
    int32_t textLength = -1;
    std::memcpy(&textLength, bytes.data() + silence + 20, 4);
    EXPECT_EQ(textLength, 0);
}

TEST_F(AudioClipTest, RecoveryFileNamesThePairOfFilesOfEachSegment)
{
    // Two regions open at the same time are written to two pairs of files; the records of
    // their segments must say which.
    auto clip = std::make_shared<AudioClip>();
    const auto format = makeFormat(1);
    clip->setFormat(format);
    // Both regions are created before either is committed, so they are open together and cannot
    // share one pair of files.
    auto first = clip->create(velmor::audio::NumberFormat::float32);
    auto second = clip->create(velmor::audio::NumberFormat::float32);
    ASSERT_TRUE(first && second);
    for (const auto& region : {first, second})
    {
        region->setFormat(format);
        auto writer = region->createAudioWriter();
        ASSERT_EQ(writer->write(Signal32(1, 100, 0.25f)), 100);
    }
    auto manager = clip->getTemporaryManager();
    const auto firstSegments = manager->commit(first);
    const auto secondSegments = manager->commit(second);
    clip->insertSegment(clip->getSingleChannelSelection(0), 0, firstSegments[0], false);
    clip->insertSegment(clip->getSingleChannelSelection(0), 100, secondSegments[0], false);
    clip->initChange(false, "test");
    ASSERT_TRUE(clip->commitChange());

    const auto files = manager->getFiles();
    ASSERT_EQ(files.size(), 2u);
    auto record = std::make_shared<velmor::files::MemoryStream>();
    manager->saveState(record);
    const auto bytes = readFile(clip->getRecoveryFile().getPath());
    // Rate, channel count and one speaker come before the manager's record, whose pair count
    // follows its first 16 bytes.
    const size_t managerAt = 8 + 2 + 2;
    int32_t pairs = 0;
    std::memcpy(&pairs, bytes.data() + managerAt + 16, 4);
    EXPECT_EQ(pairs, 2);
    // Both sample files are named in the manager record.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(files[0].first.getPath()), std::string::npos);
    EXPECT_NE(text.find(files[1].first.getPath()), std::string::npos);

    const size_t channel0 = managerAt + static_cast<size_t>(record->getLength());
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + channel0, 4);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < 2; ++i)
    {
        // Both segments use the clip's own manager, so no foreign record lies between them and
        // they are exactly 74 bytes apart.
        const size_t segment = channel0 + 4 + static_cast<size_t>(i) * 74;
        int32_t pair = -1;
        // The index of the pair is at 36 within the segment, and the offset into its files at 42.
        std::memcpy(&pair, bytes.data() + segment + 36, 4);
        EXPECT_EQ(pair, i) << i;
        int64_t offset = -1;
        std::memcpy(&offset, bytes.data() + segment + 42, 8);
        EXPECT_EQ(offset, 0) << i; // each region starts its own files
    }
}

TEST_F(AudioClipTest, DestroyingAClipRemovesItsRecoveryFile)
{
    std::string path;
    {
        auto clip = makeClip(1, 44100.0, 100, rampValue);
        clip->initChange(false, "test");
        clip->commitChange();
        path = clip->getRecoveryFile().getPath();
        // Without this the check after the block would also pass for a file that was never
        // written.
        ASSERT_TRUE(fileExists(path));
    }
    EXPECT_FALSE(fileExists(path));
    // A clip whose content never changed goes quietly too.
    AudioClip untouched;
}

TEST_F(AudioClipTest, UndoReannouncesTheSnapshotsSelection)
{
    auto clip = makeClip(1, 44100.0, 1000, rampValue);
    RecordingListener listener;
    clip->addListener(&listener);
    clip->setProperty(AudioClip::selectionProperty, timeSelection(10, 20), false);
    // The change remembers the content as it is now, with selection 10..20. The later selection
    // 30..40 belongs to the change and is dropped by the undo.
    clip->initChange(true, "edit");
    clip->setProperty(AudioClip::selectionProperty, timeSelection(30, 40), false);
    clip->commitChange();
    clip->undo(1);
    // One announcement in all: setting the property directly sends none, the undo sends one.
    ASSERT_EQ(listener.selections.size(), 1u);
    EXPECT_EQ(listener.selections[0].first.m_timeRange.start, 10);
    EXPECT_FALSE(listener.selections[0].second);
}

TEST_F(AudioClipTest, CommitWithoutAnOpenChangeFails)
{
    auto clip = makeClip(1, 44100.0, 100, rampValue);
    RecordingListener listener;
    clip->addListener(&listener);
    EXPECT_FALSE(clip->commitChange());
    EXPECT_TRUE(listener.eventsOf("changed").empty());
    // Changes nest: two openings need two commits, the third commit finds nothing open, and the
    // pair leaves a single undo step.
    clip->initChange(true, "a");
    clip->initChange(true, "b");
    EXPECT_TRUE(clip->commitChange());
    EXPECT_TRUE(clip->commitChange());
    EXPECT_FALSE(clip->commitChange());
    EXPECT_EQ(clip->getUndoNames().size(), 1u);
}

TEST_F(AudioClipTest, AbortedChangePutsTheContentBackAndClosesTheChange)
{
    auto clip = makeClip(1, 44100.0, 1000, rampValue);
    const auto segments = segmentKeys(*clip);
    // Has to be taken before the deletion, since abortChange puts back exactly what it is given.
    const velmor::Variant before = clip->getContentAsVariant();
    clip->initChange(false, "edit");
    clip->deleteTimeRange({}, {100, 200}, true);
    clip->abortChange(before);
    EXPECT_EQ(segmentKeys(*clip), segments);
    // The abort has closed the change, so there is nothing left to commit.
    EXPECT_FALSE(clip->commitChange());
    EXPECT_TRUE(clip->getUndoNames().empty());
}
