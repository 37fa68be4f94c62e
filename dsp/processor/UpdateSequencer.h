#pragma once

#include "core/tasks/BaseTask.h"
#include "core/tasks/FloatingPointMode.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace velmor
{
/** Runs expensive rebuilds (filter designs, reflection patterns) on its own worker thread.

    The processing code hands in jobs and picks up results on later blocks. Only the newest
    waiting job runs: a job handed in while another waits replaces it before it starts, and a
    result not taken yet is replaced by a newer one. Handing in a job never waits for a
    running one. Jobs capture copies of the settings they need. A job that throws leaves no
    result; its error is kept for takeError and the sequencer goes on with the next job.
*/
template <typename T> class UpdateSequencer
{
public:
    UpdateSequencer() : m_worker([this] { workerThreadFunction(); }) {}

    /** Lets a running job finish, drops a waiting one and joins the worker. */
    virtual ~UpdateSequencer()
    {
        {
            // Under the lock, so the worker cannot miss the wake-up between its test and its wait.
            std::lock_guard<std::mutex> lock(m_jobLock);
            m_stopRequested = true;
        }
        m_wakeUp.notify_one();
        m_worker.join();
    }

    UpdateSequencer(const UpdateSequencer&) = delete;
    UpdateSequencer& operator=(const UpdateSequencer&) = delete;

    /** Replaces the waiting job, if any, with this one and wakes the worker. */
    template <typename F> void add(F&& job)
    {
        {
            std::lock_guard<std::mutex> lock(m_jobLock);
            m_pendingJob = std::forward<F>(job);
            m_jobWaiting = true;
        }
        m_wakeUp.notify_one();
    }

    /** True while a job waits to start. */
    bool hasWaitingJob()
    {
        std::lock_guard<std::mutex> lock(m_jobLock);
        return m_jobWaiting;
    }

    /** Abandons a job that has not started and drops a result not taken yet; a running job
        still finishes and leaves its result. */
    void discard()
    {
        {
            std::lock_guard<std::mutex> lock(m_jobLock);
            m_jobWaiting = false;
            m_pendingJob = nullptr;
        }
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_resultReady = false;
        m_result = T{};
    }

    /** Moves the newest finished result out and returns true, or returns false and leaves
        result alone when none is ready. */
    bool takeResult(T& result)
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        if (!m_resultReady)
            return false;
        result = std::move(m_result);
        m_resultReady = false;
        return true;
    }

    /** Moves the message of the newest job that threw out and returns true, or returns false
        when no job has failed since the last call. */
    bool takeError(std::string& message)
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        if (!m_errorReady)
            return false;
        message = std::move(m_error);
        m_errorReady = false;
        return true;
    }

private:
    void workerThreadFunction()
    {
        // The jobs are DSP code; the worker would otherwise inherit its creator's mode.
        enableFlushToZero();
        for (;;)
        {
            std::unique_lock<std::mutex> lock(m_jobLock);
            m_wakeUp.wait(lock, [this] { return m_stopRequested || m_jobWaiting; });
            if (m_stopRequested)
                return;

            std::function<T()> job = m_pendingJob;
            m_jobWaiting = false;
            lock.unlock();

            runJob(job);
        }
    }

    void runJob(const std::function<T()>& job)
    {
        try
        {
            T result = job();
            std::lock_guard<std::mutex> resultLock(m_resultLock);
            m_result = std::move(result);
            m_resultReady = true;
        }
        catch (const std::exception& error)
        {
            reportError(BaseTask::messageFor(error));
        }
        catch (...)
        {
            reportError(BaseTask::unexpectedErrorMessage);
        }
    }

    void reportError(std::string message)
    {
        std::lock_guard<std::mutex> resultLock(m_resultLock);
        m_error = std::move(message);
        m_errorReady = true;
    }

    bool m_stopRequested = false;
    std::mutex m_jobLock;
    std::function<T()> m_pendingJob;
    bool m_jobWaiting = false;
    std::condition_variable m_wakeUp;
    std::mutex m_resultLock;
    T m_result{};
    bool m_resultReady = false;
    std::string m_error;
    bool m_errorReady = false;
    // Last, so that it starts after every member it uses is constructed.
    std::thread m_worker;
};
} // namespace velmor
