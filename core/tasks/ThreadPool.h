#pragma once

#include "core/tasks/BaseTask.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmor
{
/** A fixed set of worker threads serving one first-in, first-out job queue. With one thread,
    jobs run one at a time in the order queued. Stopping lets running jobs finish and leaves
    the queued ones unrun; destruction then drops them (queued tasks report a cancel). */
class ThreadPool
{
public:
    /** Starts count workers, at least one: a pool without workers would never run a job. */
    explicit ThreadPool(int count);
    virtual ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /** One worker per processor core, at least one even when the count is unknown. */
    static int hardwareThreadCount();

    /** Queues task->run(); the pool keeps the task alive until the job is done. An exception
        escaping run() is reported to the task's listeners as taskFailed. */
    void addTask(std::shared_ptr<BaseTask> task);

    /** Takes the task out of the queue when it has not started yet, cancels it and reports the
        cancel to its listeners on the calling thread. False when it is not waiting here (it
        runs, has run or was never queued). */
    bool cancelQueuedTask(const BaseTask* task);

    /** Queues f; its result, or the exception it throws, arrives through the future. */
    template <typename F> auto add(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&>>
    {
        using Result = std::invoke_result_t<std::decay_t<F>&>;
        auto job = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
        auto future = job->get_future();
        enqueue(Job{[job] { (*job)(); }, nullptr});
        return future;
    }

    /** Stops and joins the workers; a running job finishes first. When called from one of
        the pool's own jobs (for instance by releasing the pool's owner there), that worker
        is detached instead and leaves as soon as its job returns. */
    void stop();

private:
    struct Job
    {
        std::function<void()> run;
        std::shared_ptr<BaseTask> task; // set for addTask jobs, so a dropped task can be told
    };

    // Shared with the workers, so a worker detached by stop() outlives the pool safely.
    struct Queue
    {
        std::list<Job> jobs;
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> stopping{false};
    };

    void enqueue(Job job);
    static void workerThreadFunction(std::shared_ptr<Queue> queue);

    std::vector<std::thread> m_threads;
    std::shared_ptr<Queue> m_queue;
};
} // namespace velmor
