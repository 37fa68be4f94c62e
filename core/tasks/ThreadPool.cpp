#include "core/tasks/ThreadPool.h"

#include "core/localization/Translator.h"
#include "core/tasks/FloatingPointMode.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>

namespace velmor
{
namespace
{
/** Workers that stopped their own pool, which therefore could not join them. The program's end
    waits a while for them: a job still running then would meet the statics it uses being
    destroyed under it. One stuck for good is left behind rather than holding the program. */
class ReleasedWorkers
{
public:
    static ReleasedWorkers& get()
    {
        // Never destroyed: the last workers may leave after every static has gone.
        static auto* instance = new ReleasedWorkers;
        return *instance;
    }

    /** From the worker itself, so it is listed before it can leave. */
    void add(std::thread thread)
    {
        std::call_once(m_registered,
                       [this]
                       {
                           m_process = ::getpid();
                           std::atexit([] { get().joinAll(); });
                       });
        std::vector<std::thread> gone;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            takeGoneLocked(gone);
            m_workers.push_back({std::move(thread), false});
        }
        joinEach(gone);
    }

    /** The last call of every worker; only listed ones are noted. */
    void leaving(std::thread::id id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& worker : m_workers)
            if (worker.thread.get_id() == id)
                worker.gone = true;
        m_changed.notify_all();
    }

private:
    struct Worker
    {
        std::thread thread;
        bool gone;
    };

    // Most such jobs only finish releasing what they held.
    static constexpr auto longestWaitAtExit = std::chrono::seconds(5);

    void takeGoneLocked(std::vector<std::thread>& gone)
    {
        for (auto it = m_workers.begin(); it != m_workers.end();)
        {
            if (!it->gone)
            {
                ++it;
                continue;
            }
            gone.push_back(std::move(it->thread));
            it = m_workers.erase(it);
        }
    }

    // Outside the lock: what a thread releases as it ends may stop another pool.
    static void joinEach(std::vector<std::thread>& threads)
    {
        for (auto& thread : threads)
            thread.join();
    }

    void joinAll()
    {
        // A forked child inherits the list but none of its threads.
        if (::getpid() != m_process)
            return;
        std::vector<std::thread> gone;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, longestWaitAtExit,
                               [this] {
                                   return std::all_of(m_workers.begin(), m_workers.end(),
                                                      [](const Worker& worker) { return worker.gone; });
                               });
            takeGoneLocked(gone);
            for (auto& worker : m_workers)
                worker.thread.detach();
            m_workers.clear();
        }
        joinEach(gone);
    }

    std::once_flag m_registered;
    pid_t m_process = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Worker> m_workers;
};

/** Tells ReleasedWorkers when the worker that holds it leaves, after everything else it held. */
struct LeavingNote
{
    ~LeavingNote() { ReleasedWorkers::get().leaving(std::this_thread::get_id()); }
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
            ReleasedWorkers::get().add(std::move(thread));
        else if (thread.joinable())
            thread.join();
        threads.pop_back();
    }
}

void ThreadPool::workerThreadFunction(std::shared_ptr<Queue> queue)
{
    const LeavingNote note;
    // Jobs may run DSP code, and a worker otherwise inherits whatever mode its creator had.
    enableFlushToZero();
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping.load() || !queue->jobs.empty(); });
            if (queue->stopping.load())
                return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        job.run();
    }
}
} // namespace velmor
