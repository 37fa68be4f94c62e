#pragma once

#include "core/types/ListenerList.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

namespace velmor
{
class ThreadPool;

/** A cancellable background job that reports its start, progress and end to its listeners.
    Every started task ends with exactly one of taskCompleted or taskFailed. */
class BaseTask
{
public:
    /** Called on the task's thread with the task mutex held: hand the news on and return. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void taskStarted(BaseTask* task, const std::string& title) = 0;
        virtual void taskCompleted(BaseTask* task) = 0;
        /** An empty message means the task was cancelled. */
        virtual void taskFailed(BaseTask* task, const std::string& message) = 0;
        virtual void taskStatusUpdate(BaseTask* task, const std::string& status, float percent) = 0;
    };

    BaseTask() = default;
    virtual ~BaseTask() = default;
    BaseTask(const BaseTask&) = delete;
    BaseTask& operator=(const BaseTask&) = delete;

    /** The task's work, run once on a pool thread. */
    virtual void run() = 0;

    /** A listener stays registered until removed and must outlive its registration. */
    void addListener(Listener* listener);
    /** Removes every registration of the listener; allowed while it is being told, on the
        task's thread. After it returns, the listener hears nothing more from the task. */
    void removeListener(Listener* listener);

    void cancel() { m_cancelled.store(true); }

    /** The text a user is shown for an exception. Runtime errors carry the system's own texts
        and are translated; any other kind (a broken precondition, memory exhausted) is an
        internal fault whose English text means nothing to a user, so it becomes the general
        "An unexpected error occurred.". */
    static std::string messageFor(const std::exception& error);
    static constexpr const char* unexpectedErrorMessage = "An unexpected error occurred.";
    bool isCancelled() const { return m_cancelled.load(); }

protected:
    void notifyTaskStarted(const std::string& title);
    void notifyTaskStatusUpdate(float percent);
    /** Changes the status text, then tells the progress. */
    void notifyTaskStatusUpdate(const std::string& status, float percent);
    void notifyTaskCompleted();
    /** message is a translated, user-readable text. */
    void notifyTaskFailed(const std::string& message);
    /** Reports an exception with a text the user can read: see messageFor. */
    void notifyTaskFailed(const std::exception& error);
    void notifyTaskCancelled();

private:
    friend class ThreadPool;

    std::atomic<bool> m_cancelled{false};
    // Recursive, so that a listener may remove itself from inside a notification.
    std::recursive_mutex m_mutex;
    ListenerList<Listener> m_listeners;
    std::string m_status;
    float m_progress = 0.0f;
};
} // namespace velmor
