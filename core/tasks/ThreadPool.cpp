#include "core/tasks/ThreadPool.h"

#include "core/localization/Translator.h"
#include "core/tasks/FloatingPointMode.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace velmor
{
namespace
{
// A worker that stopped its own pool is detached and finishes its job after the pool is gone.
// The end of the program waits a little for such workers, so that the last of their work (the
// job's captures, the queue) is not still being released while the program's static objects are
// destroyed. Each one counts itself out as its very last action.
std::atomic<int> g_detachedWorkers{0};
thread_local bool t_detachedWorker = false;

struct DetachedWorkersAtExit
{
    ~DetachedWorkersAtExit()
    {
        using namespace std::chrono_literals;
        const auto giveUp = std::chrono::steady_clock::now() + 1s;
        while (g_detachedWorkers.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
    }
};
} // namespace

ThreadPool::ThreadPool(int count) : m_queue(std::make_shared<Queue>())
{
    const int workers = std::max(1, count);
    m_threads.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back(workerThreadFunction, m_queue);
}

ThreadPool::~ThreadPool()
{
    stop();

    std::list<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        dropped.swap(m_queue->jobs);
    }
    // Listeners of a task that will never run must not wait for it.
    for (auto& job : dropped)
    {
        if (job.task != nullptr)
        {
            job.task->cancel();
            job.task->notifyTaskCancelled();
        }
    }
    // Dropping the jobs breaks the promises of pending add() futures.
}

int ThreadPool::hardwareThreadCount()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void ThreadPool::addTask(std::shared_ptr<BaseTask> task)
{
    auto run = [task]
    {
        try
        {
            task->run();
        }
        catch (const std::exception& e)
        {
            task->notifyTaskFailed(e);
        }
        catch (...)
        {
            task->notifyTaskFailed(localization::translate(BaseTask::unexpectedErrorMessage));
        }
    };
    enqueue(Job{std::move(run), std::move(task)});
}

bool ThreadPool::cancelQueuedTask(const BaseTask* task)
{
    std::shared_ptr<BaseTask> removed;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        const auto it = std::find_if(m_queue->jobs.begin(), m_queue->jobs.end(),
                                     [task](const Job& job) { return job.task.get() == task; });
        if (it == m_queue->jobs.end())
            return false;
        removed = std::move(it->task);
        m_queue->jobs.erase(it);
    }
    removed->cancel();
    removed->notifyTaskCancelled();
    return true;
}

void ThreadPool::enqueue(Job job)
{
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    m_queue->jobs.push_back(std::move(job));
    m_queue->wake.notify_one();
}

void ThreadPool::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->stopping.store(true);
        m_queue->wake.notify_all();
        threads.swap(m_threads);
    }
    const auto self = std::this_thread::get_id();
    while (!threads.empty())
    {
        auto& thread = threads.back();
        if (thread.get_id() == self)
        {
            // Made on the first detach, so destroyed at exit before the static objects made
            // earlier, which the worker may still use.
            static DetachedWorkersAtExit waitAtExit;
            g_detachedWorkers.fetch_add(1, std::memory_order_relaxed);
            t_detachedWorker = true;
            thread.detach();
        }
        else if (thread.joinable())
            thread.join();
        threads.pop_back();
    }
}

void ThreadPool::workerThreadFunction(std::shared_ptr<Queue> queue)
{
    // Jobs may run DSP code, and a worker otherwise inherits whatever mode its creator had.
    enableFlushToZero();
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping.load() || !queue->jobs.empty(); });
            if (queue->stopping.load())
                break;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        job.run();
    }
    queue.reset();
    if (t_detachedWorker)
        g_detachedWorkers.fetch_sub(1, std::memory_order_release);
}
} // namespace velmor
