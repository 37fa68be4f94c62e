/*
 * Exercises a sequencer that runs jobs one after another on a worker thread, with the test thread
 * adding jobs and polling for their results or error messages. Where timing matters, a started
 * flag proves that the worker is inside a job and a gate holds it there, so later jobs are certain
 * to find it busy. The tests then check which jobs ran, which result is left to take, and what the
 * destructor does with running, waiting or absent jobs.
 */
#include "dsp/processor/UpdateSequencer.h"
#include "tests/support/FloatingPointMode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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
        // Once set, the flag is never cleared, so a gate opened before anyone waits lets the later
        // waiter straight through.
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested under the mutex before sleeping and after each wakeup, so
        // neither an early open nor a spurious wakeup goes wrong.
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
    // Tries before the first sleep, so something already ready returns at once; 10000 sleeps of 1
    // ms give up after ten seconds or more.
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
    // Declared after the locals its jobs refer to, so it is destroyed before them.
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
    // Until the first job has started it is itself a waiting job, which job 2 could replace; runs
    // would then lack the 1.
    while (!started)
        std::this_thread::sleep_for(1ms);
    // The worker is held in job 1, so 2, 3 and 4 each arrive while it is busy, and 4 displaces the
    // others. The loop variable is captured by value because the job runs after the loop has moved
    // on.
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
    // The first poll may catch 1 before job 4 finishes, or already 4, so polling goes on until 4
    // appears.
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

    // The worker runs one job after the other, so a job that has started proves that the
    // result before it is stored. The third job holds the worker until the end.
    Gate first, third;
    std::atomic<int> started{0};
    sequencer.add(
        [&]
        {
            started = 1;
            first.wait();
            return 10;
        });
    while (started < 1)
        std::this_thread::sleep_for(1ms);
    sequencer.add(
        [&]
        {
            started = 2;
            return 20;
        });
    first.open();
    // Adding the third job before the second has started could replace the second while it waits,
    // and 20 would never be produced.
    while (started < 2)
        std::this_thread::sleep_for(1ms);
    sequencer.add(
        [&]
        {
            started = 3;
            third.wait();
            return 30;
        });
    while (started < 3)
        std::this_thread::sleep_for(1ms);

    // Both results were handed over; only the newer is there, once.
    ASSERT_TRUE(sequencer.takeResult(result));
    // 20 took the place of the untaken 10. Taking it leaves nothing, so the next take fails and
    // result keeps its value.
    EXPECT_EQ(result, 20);
    EXPECT_FALSE(sequencer.takeResult(result));
    EXPECT_EQ(result, 20);

    // The gate must open before the sequencer goes out of scope, since its destructor waits for
    // the running job.
    third.open();
    ASSERT_TRUE(waitForResult(sequencer, result));
    EXPECT_EQ(result, 30);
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
                // Keeps the job running for a while after the gate opens, so the destructor can
                // begin while this job runs and the second still waits. A destructor that did not
                // wait would leave firstFinished false at the check below.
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
    // The thread outlives the sequencer's scope and must be joined, as destroying a joinable
    // std::thread terminates the program.
    opener.join();
    EXPECT_TRUE(firstFinished);
    EXPECT_FALSE(secondRan);
}

TEST(UpdateSequencerTest, AThrowingJobIsReportedAndTheSequencerGoesOn)
{
    velmor::UpdateSequencer<int> sequencer;
    // The explicit return type is needed because a lambda that only throws would deduce void, not
    // int.
    sequencer.add([]() -> int { throw std::runtime_error("Filter design failed"); });
    std::string message;
    ASSERT_TRUE(waitForError(sequencer, message));
    EXPECT_EQ(message, "Filter design failed");
    int result = 0;
    EXPECT_FALSE(sequencer.takeResult(result));

    // An int carries no message, so a fixed text is expected in its place.
    sequencer.add([]() -> int { throw 42; });
    ASSERT_TRUE(waitForError(sequencer, message));
    EXPECT_EQ(message, "An unexpected error occurred.");

    sequencer.add([] { return 7; });
    ASSERT_TRUE(waitForResult(sequencer, result));
    EXPECT_EQ(result, 7);
    // The earlier error was used up by taking it, and a job that succeeds reports none.
    EXPECT_FALSE(sequencer.takeError(message));
}

TEST(UpdateSequencerTest, TheWorkerFlushesDenormalsWhateverItsCreatorsMode)
{
    unsigned int workerMode = 0;
    bool received = false;
    zelvane::test::runInDefaultFloatingPointMode(
        [&]
        {
            // Built inside the callback so that its creator is in the default mode; the job then
            // reads the bits on the worker itself.
            velmor::UpdateSequencer<unsigned int> sequencer;
            sequencer.add([] { return zelvane::test::flushModeBits(); });
            received = waitForResult(sequencer, workerMode);
        });
    ASSERT_TRUE(received);
    EXPECT_EQ(workerMode, zelvane::test::flushToZeroBit | zelvane::test::denormalsAreZeroBit);
}

TEST(UpdateSequencerTest, AnIdleSequencerIsDestroyed)
{
    // Never given a job, or idle after one: the destructor must wake the waiting worker and
    // join it. Destroyed on a thread of its own, so that a worker that never wakes fails here
    // instead of hanging the run.
    for (bool afterAJob : {false, true})
    {
        // Shared with the detached thread, so the promise stays alive even if the wait below times
        // out and the test returns first.
        auto done = std::make_shared<std::promise<std::vector<float>>>();
        auto destroyed = done->get_future();
        std::thread(
            [done, afterAJob]
            {
                std::vector<float> result;
                {
                    velmor::UpdateSequencer<std::vector<float>> sequencer;
                    if (afterAJob)
                    {
                        sequencer.add([] { return std::vector<float>{1.0f, 2.0f}; });
                        waitForResult(sequencer, result);
                    }
                }
                // Set only after the inner scope has closed, so a ready future means that the
                // destructor returned.
                done->set_value(result);
            })
            .detach();
        ASSERT_EQ(destroyed.wait_for(60s), std::future_status::ready) << (afterAJob ? "after a job" : "never used");
        EXPECT_EQ(destroyed.get(), afterAJob ? (std::vector<float>{1.0f, 2.0f}) : std::vector<float>{});
    }
}
} // namespace
