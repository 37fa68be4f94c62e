/*
 * Passes a task's news to its listeners while holding one recursive mutex. The status text is kept
 * under that mutex, so a bare percentage goes out with the last text set. Failures and cancels
 * both leave through the string form of notifyTaskFailed.
 */
#include "core/tasks/BaseTask.h"

#include "core/localization/Translator.h"

#include <stdexcept>

namespace velmor
{
void BaseTask::addListener(Listener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_listeners.add(listener);
}

void BaseTask::removeListener(Listener* listener)
{
    // Waits while another thread is notifying, so the caller must not hold a lock that a
    // listener's callback needs, or both threads block forever.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_listeners.remove(listener);
}

void BaseTask::notifyTaskStarted(const std::string& title)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_listeners.call([&](Listener& listener) { listener.taskStarted(this, title); });
    m_status = title;
    m_progress = 0.0f;
}

void BaseTask::notifyTaskStatusUpdate(float percent)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_progress = percent;
    m_listeners.call([&](Listener& listener) { listener.taskStatusUpdate(this, m_status, percent); });
}

void BaseTask::notifyTaskStatusUpdate(const std::string& status, float percent)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_status = status;
    // Locks the mutex again on this thread; holding it throughout keeps another thread's status
    // from slipping in between.
    notifyTaskStatusUpdate(percent);
}

void BaseTask::notifyTaskCompleted()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_listeners.call([&](Listener& listener) { listener.taskCompleted(this); });
}

void BaseTask::notifyTaskFailed(const std::string& message)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_listeners.call([&](Listener& listener) { listener.taskFailed(this, message); });
}

void BaseTask::notifyTaskFailed(const std::exception& error)
{
    notifyTaskFailed(messageFor(error));
}

std::string BaseTask::messageFor(const std::exception& error)
{
    // Subclasses such as std::system_error match too, while std::bad_alloc and std::logic_error
    // get the general text.
    if (dynamic_cast<const std::runtime_error*>(&error) != nullptr)
        return localization::translate(error.what());
    return localization::translate(unexpectedErrorMessage);
}

void BaseTask::notifyTaskCancelled()
{
    notifyTaskFailed(std::string());
}
} // namespace velmor
