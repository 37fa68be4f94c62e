#include "dsp/processor/UpdateSequencer.h"
#include "tests/support/FloatingPointMode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;

/** A gate the first job waits at, so that the test controls when it finishes. */
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

/** Polls until take succeeds; a generous limit keeps a broken sequencer from hanging the run. */
template <typename Take> bool pollUntil(Take take)
{
    for (int i = 0; i < 10000; ++i)
    {
        if (take())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

template <typename T> bool waitForResult(velmor::UpdateSequencer<T>& sequencer, T& result)
{
    return pollUntil([&] { return sequencer.takeResult(result); });
}

template <typename T> bool waitForError(velmor::UpdateSequencer<T>& sequencer, std::string& message)
{
    return pollUntil([&] { return sequencer.takeError(message); });
}

TEST(UpdateSequencerTest, OnlyTheNewestWaitingJobRuns)
{
    Gate gate;
    std::atomic<bool> started{false};
    std::mutex runLock;
    std::vector<int> runs;
    velmor::UpdateSequencer<int> sequencer;

    sequencer.add(
        [&]
        {
            started = true;
            gate.wait();
            std::lock_guard<std::mutex> lock(runLock);
            runs.push_back(1);
            return 1;
        });
    while (!started)
        std::this_thread::sleep_for(1ms);
    for (int job = 2; job <= 4; ++job)
        sequencer.add(
            [&, job]
            {
                std::lock_guard<std::mutex> lock(runLock);
                runs.push_back(job);
                return job;
            });
    gate.open();

    int result = 0;
    ASSERT_TRUE(waitForResult(sequencer, result));
    while (result != 4)
        ASSERT_TRUE(waitForResult(sequencer, result));
    std::lock_guard<std::mutex> lock(runLock);
    EXPECT_EQ(runs, (std::vector<int>{1, 4}));
}

TEST(UpdateSequencerTest, AnUntakenResultIsReplacedByTheNewer)
{
    velmor::UpdateSequencer<int> sequencer;
    int result = -1;
    EXPECT_FALSE(sequencer.takeResult(result));
    EXPECT_EQ(result, -1) << "nothing ready changes nothing";

    std::atomic<int> finished{0};
    sequencer.add(
        [&]
        {
            ++finished;
            return 10;
        });
    while (finished < 1)
        std::this_thread::sleep_for(1ms);
    sequencer.add(
        [&]
        {
            ++finished;
            return 20;
        });
    while (finished < 2)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(waitForResult(sequencer, result));
    if (result == 10) // the first hand-over may be seen before the second one lands
        ASSERT_TRUE(waitForResult(sequencer, result));
    EXPECT_EQ(result, 20);
    EXPECT_FALSE(sequencer.takeResult(result));
}

TEST(UpdateSequencerTest, DestructionWaitsForTheRunningJobAndDropsTheWaitingOne)
{
    Gate gate;
    std::atomic<bool> started{false};
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> secondRan{false};
    std::thread opener;
    {
        velmor::UpdateSequencer<int> sequencer;
        sequencer.add(
            [&]
            {
                started = true;
                gate.wait();
                std::this_thread::sleep_for(100ms);
                firstFinished = true;
                return 1;
            });
        while (!started)
            std::this_thread::sleep_for(1ms);
        sequencer.add(
            [&]
            {
                secondRan = true;
                return 2;
            });
        opener = std::thread([&] { gate.open(); });
    }
    opener.join();
    EXPECT_TRUE(firstFinished);
    EXPECT_FALSE(secondRan);
}

TEST(UpdateSequencerTest, AThrowingJobIsReportedAndTheSequencerGoesOn)
{
    velmor::UpdateSequencer<int> sequencer;
    sequencer.add([]() -> int { throw std::runtime_error("Filter design failed"); });
    std::string message;
    ASSERT_TRUE(waitForError(sequencer, message));
    EXPECT_EQ(message, "Filter design failed");
    int result = 0;
    EXPECT_FALSE(sequencer.takeResult(result));

    sequencer.add([]() -> int { throw 42; });
    ASSERT_TRUE(waitForError(sequencer, message));
    EXPECT_EQ(message, "An unexpected error occurred.");

    sequencer.add([] { return 7; });
    ASSERT_TRUE(waitForResult(sequencer, result));
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(sequencer.takeError(message));
}

TEST(UpdateSequencerTest, TheWorkerFlushesDenormalsWhateverItsCreatorsMode)
{
    unsigned int workerMode = 0;
    bool received = false;
    zelvane::test::runInDefaultFloatingPointMode(
        [&]
        {
            velmor::UpdateSequencer<unsigned int> sequencer;
            sequencer.add([] { return zelvane::test::flushModeBits(); });
            received = waitForResult(sequencer, workerMode);
        });
    ASSERT_TRUE(received);
    EXPECT_EQ(workerMode, zelvane::test::flushToZeroBit | zelvane::test::denormalsAreZeroBit);
}

TEST(UpdateSequencerTest, AnIdleSequencerIsDestroyedPromptly)
{
    velmor::UpdateSequencer<std::vector<float>> sequencer;
}
} // namespace
