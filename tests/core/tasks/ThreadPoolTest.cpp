/*
 * Exercises a pool of worker threads with two kinds of work: callables, whose results come back
 * through futures, and task objects, whose start, progress and end are heard by a listener that
 * logs them as strings. Several tests use a single worker, so that the future of an empty job,
 * once ready, shows that the work queued before it is over. A gate job holds that worker where
 * work has to stay queued. Listeners are registered by raw pointer, so they have to live as long
 * as the task may still report to them.
 */
#include "core/tasks/ThreadPool.h"
#include "tests/support/FloatingPointMode.h"
#include "tests/support/TaskEventLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace threadPoolTest
{
namespace
{
using velmor::BaseTask;
using velmor::ThreadPool;
using namespace std::chrono_literals;

using RecordingListener = zelvane::test::TaskEventLog;

/** Follows the task protocol over a number of blocks. */
class BlockTask : public BaseTask
{
public:
    explicit BlockTask(int blocks, std::function<void(int)> onBlock = {}) : m_blocks(blocks), m_onBlock(onBlock) {}

    // An empty onBlock is skipped. The status of a block goes out before the cancel flag is looked
    // at, so a task that was cancelled in advance still does and reports its first block.
    void run() override
    {
        notifyTaskStarted("Blocks");
        for (int block = 0; block < m_blocks; ++block)
        {
            if (m_onBlock)
                m_onBlock(block);
            notifyTaskStatusUpdate((block + 1) * 100.0f / m_blocks);
            if (isCancelled())
            {
                // Returning here keeps a completion from following the cancellation. A cancel that
                // is seen after the last block also ends as cancelled, not as completed.
                notifyTaskCancelled();
                return;
            }
        }
        notifyTaskCompleted();
    }

private:
    int m_blocks;
    std::function<void(int)> m_onBlock;
};

class ThrowingTask : public BaseTask
{
public:
    void run() override
    {
        notifyTaskStarted("Throws");
        // Leaves run() without reporting an end, so the failure a listener hears has to come from
        // whoever called run().
        throw std::runtime_error("Disk is full");
    }
};

/** Blocks a pool's worker until released. */
struct Gate
{
    std::promise<void> entered;
    std::promise<void> release;
    // Has to stay declared after release: members are initialised in the order of declaration, and
    // this one takes its future from release.
    std::shared_future<void> released{release.get_future().share()};

    // The job captures this, so the gate must outlive its run. It can run just once, because a
    // second set_value() on entered would throw. The worker stays in the wait until the test sets
    // release.
    std::function<void()> job()
    {
        return [this]
        {
            entered.set_value();
            released.wait();
        };
    }
};

TEST(ThreadPoolTest, OneThreadRunsTasksAndCallablesInSubmissionOrder)
{
    ThreadPool pool(1);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::future<void>> futures;
    auto record = [&](int value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(value);
    };
    RecordingListener listener;
    for (int i = 0; i < 20; ++i)
    {
        // The values 3, 7, 11, 15 and 19 go in as tasks and the other fifteen as callables, so the
        // two kinds have to keep one common order.
        if (i % 4 == 3)
        {
            auto task = std::make_shared<BlockTask>(1, [&, i](int) { record(i); });
            task->addListener(&listener);
            pool.addTask(task);
        }
        else
        {
            futures.push_back(pool.add([&, i] { record(i); }));
        }
    }
    // With one worker this job starts after the twenty before it. Once its future is ready they
    // have run, and order can be read without the lock.
    pool.add([] {}).get();
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, expected);
}

TEST(ThreadPoolTest, AddDeliversResultsAndExceptionsThroughTheFuture)
{
    ThreadPool pool(2);
    auto value = pool.add([] { return 6 * 7; });
    // The exception is kept for the future and thrown again by get(), so the job queued after this
    // one still gets a worker.
    auto failing = pool.add([]() -> int { throw std::runtime_error("broken"); });
    auto after = pool.add([] { return std::string("still running"); });
    EXPECT_EQ(value.get(), 42);
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(after.get(), "still running");
}

TEST(ThreadPoolTest, NonPositiveCountsStillGetAWorker)
{
    for (const int count : {0, -3})
    {
        ThreadPool pool(count);
        auto future = pool.add([] { return 1; });
        // The bounded wait makes a pool without a worker fail here instead of hanging in get().
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << count;
    }
    EXPECT_GE(ThreadPool::hardwareThreadCount(), 1);
}

TEST(ThreadPoolTest, DestructionWaitsForRunningJobAndDropsQueuedOnes)
{
    RecordingListener listener;
    auto queuedTask = std::make_shared<BlockTask>(1);
    queuedTask->addListener(&listener);
    std::future<int> queuedFuture;
    std::atomic<bool> runningJobFinished{false};
    {
        ThreadPool pool(1);
        std::promise<void> entered;
        pool.add(
            [&]
            {
                entered.set_value();
                // Leaves time to queue two more jobs and to begin the destruction while the only
                // worker is still busy.
                std::this_thread::sleep_for(100ms);
                runningJobFinished = true;
            });
        // Without this wait the pool could be destroyed before its worker picks the job up, and
        // the test could no longer tell a running job from a queued one.
        entered.get_future().wait();
        queuedFuture = pool.add([] { return 1; });
        pool.addTask(queuedTask);
    }
    EXPECT_TRUE(runningJobFinished);
    try
    {
        queuedFuture.get();
        FAIL() << "a dropped job delivered a value";
    }
    catch (const std::future_error& e)
    {
        // A dropped job destroys its promise without a value, which the future reports as
        // broken_promise.
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
    // The listener of the dropped task hears that it will not run.
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"failed:"}));
    EXPECT_TRUE(queuedTask->isCancelled());
}

TEST(ThreadPoolTest, StopLeavesLaterJobsQueuedAndIsRepeatable)
{
    ThreadPool pool(2);
    pool.stop();
    auto future = pool.add([] { return 1; });
    // After stop() a job is still accepted and gets a future, but nothing runs it, so the wait has
    // to time out.
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    // This call and the destructor after it both meet a pool that has already been stopped.
    pool.stop();
}

TEST(ThreadPoolTest, ReleasingThePoolInsideItsOwnJobDoesNotJoinItself)
{
    auto pool = std::make_shared<ThreadPool>(1);
    RecordingListener listener;
    auto dropped = std::make_shared<BlockTask>(1);
    dropped->addListener(&listener);

    std::promise<void> go;
    std::promise<void> done;
    // The job will own holder, and holder owns the pool. Once the local pointer is reset, the job
    // running on the pool's worker has the last reference.
    auto holder = std::make_shared<std::shared_ptr<ThreadPool>>(pool);
    pool->add(
        [holder, started = go.get_future().share(), &done]
        {
            // Waits until the test has queued the other task and given up its own pointer. If
            // holder were reset sooner, the last release would fall to the test's thread and the
            // case would not be reached.
            started.wait();
            holder->reset(); // the last owner goes: the pool is destroyed on its own worker
            done.set_value();
        });
    pool->addTask(dropped);
    pool.reset();
    go.set_value();

    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    // The destructor ran inside the job, before done was set, so the failure of the dropped task
    // is already in the log.
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"failed:"}));
    // The detached worker leaves once its job returns; give it a moment before the
    // test's objects go.
    std::this_thread::sleep_for(20ms);
}

TEST(ThreadPoolTest, TaskFollowsProtocolAndReportsProgress)
{
    ThreadPool pool(1);
    RecordingListener listener;
    auto task = std::make_shared<BlockTask>(4);
    task->addListener(&listener);
    pool.addTask(task);
    // Six events: the start, one status for each of the four blocks in steps of 100 / 4 = 25, and
    // the completion.
    ASSERT_TRUE(listener.waitForEvents(6));
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"started:Blocks", "status:Blocks:25", "status:Blocks:50",
                                                           "status:Blocks:75", "status:Blocks:100", "completed"}));
}

TEST(ThreadPoolTest, TaskCancelledBeforeItsFirstBlockReportsStartThenEmptyFailure)
{
    ThreadPool pool(1);
    RecordingListener listener;
    auto task = std::make_shared<BlockTask>(10);
    task->addListener(&listener);
    // Cancelling first does not keep run() from starting. The first of ten blocks is reported as 1
    // * 100 / 10 = 10, and then the flag ends the task.
    task->cancel();
    pool.addTask(task);
    ASSERT_TRUE(listener.waitForEvents(3));
    // Lets the task's job end, so that an unwanted fourth event would be in the log by now.
    pool.add([] {}).get();
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"started:Blocks", "status:Blocks:10", "failed:"}));
}

TEST(ThreadPoolTest, ExceptionEscapingRunIsReportedAsFailureAndPoolGoesOn)
{
    ThreadPool pool(1);
    RecordingListener listener;
    auto task = std::make_shared<ThrowingTask>();
    task->addListener(&listener);
    pool.addTask(task);
    // The only worker has to outlive the exception to answer 5, and by then the failure with the
    // text of what() has been logged.
    EXPECT_EQ(pool.add([] { return 5; }).get(), 5);
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"started:Throws", "failed:Disk is full"}));
}

TEST(ThreadPoolTest, TaskIsKeptAliveUntilItsJobIsDone)
{
    ThreadPool pool(1);
    Gate gate;
    pool.add(gate.job());
    std::weak_ptr<BaseTask> watcher;
    {
        auto task = std::make_shared<BlockTask>(1);
        watcher = task;
        // The local pointer ends with this block. The task then lives through the pool alone, and
        // it cannot start while the gate job ahead of it holds the worker.
        pool.addTask(task);
    }
    EXPECT_FALSE(watcher.expired());
    gate.release.set_value();
    pool.add([] {}).get();
    EXPECT_TRUE(watcher.expired());
}
} // namespace

TEST(ThreadPoolTest, WorkersFlushDenormalsWhateverTheirCreatorsMode)
{
    std::vector<unsigned int> modes;
    zelvane::test::runInDefaultFloatingPointMode(
        [&]
        {
            // A failed assertion returns from the lambda only. modes then stays empty, and the
            // comparison below fails as well.
            ASSERT_EQ(zelvane::test::flushModeBits(), 0u);
            // Built inside the lambda, so the threads start from a creator whose flush bits are
            // clear and cannot have the bits from it.
            velmor::ThreadPool pool(2);
            std::vector<std::future<unsigned int>> results;
            for (int i = 0; i < 4; ++i)
                results.push_back(pool.add([] { return zelvane::test::flushModeBits(); }));
            for (auto& result : results)
                modes.push_back(result.get());
        });
    const unsigned int both = zelvane::test::flushToZeroBit | zelvane::test::denormalsAreZeroBit;
    EXPECT_EQ(modes, (std::vector<unsigned int>{both, both, both, both}));
}

TEST(ThreadPoolTest, AQueuedTaskIsWithdrawnAndReportedCancelledAtOnce)
{
    ThreadPool pool(1);
    Gate gate;
    pool.add(gate.job());
    gate.entered.get_future().wait();
    bool ran = false;
    auto queued = std::make_shared<BlockTask>(1, [&](int) { ran = true; });
    RecordingListener listener;
    queued->addListener(&listener);
    pool.addTask(queued);

    // The worker is still held by the gate, so the event checked below has to come from this call.
    // A second call finds the task gone from the queue and gives false.
    EXPECT_TRUE(pool.cancelQueuedTask(queued.get()));
    EXPECT_TRUE(queued->isCancelled());
    EXPECT_EQ(listener.events(), std::vector<std::string>{"failed:"});
    EXPECT_FALSE(pool.cancelQueuedTask(queued.get()));

    gate.release.set_value();
    pool.stop();
    EXPECT_FALSE(ran);
    EXPECT_EQ(listener.events(), std::vector<std::string>{"failed:"});
}

TEST(ThreadPoolTest, AListenerRemovingItselfWhileToldHearsNothingMore)
{
    struct Leaving : RecordingListener
    {
        BaseTask* task = nullptr;
        void taskStarted(BaseTask* from, const std::string& title) override
        {
            RecordingListener::taskStarted(from, title);
            // Changes the listeners while the task is still telling them of the start. staying was
            // registered later and must not be skipped because of it.
            task->removeListener(this);
        }
    } leaving;
    RecordingListener staying;
    auto task = std::make_shared<BlockTask>(1);
    // Set before the task reaches the pool, since taskStarted() uses it on the worker.
    leaving.task = task.get();
    task->addListener(&leaving);
    task->addListener(&staying);
    ThreadPool pool(1);
    pool.addTask(task);
    ASSERT_TRUE(staying.waitForEvents(3));
    pool.stop();
    EXPECT_EQ(leaving.events(), std::vector<std::string>{"started:Blocks"});
    EXPECT_EQ(staying.events(), (std::vector<std::string>{"started:Blocks", "status:Blocks:100", "completed"}));
}
} // namespace threadPoolTest
