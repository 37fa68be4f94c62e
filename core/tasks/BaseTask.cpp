#include "core/tasks/BaseTask.h"

#include "core/localization/Translator.h"

#include <stdexcept>

namespace velmor
{
void BaseTask::addListener(Listener* listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.push_back(listener);
}

void BaseTask::notifyTaskStarted(const std::string& title)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto* listener : m_listeners)
        listener->taskStarted(this, title);
    m_status = title;
    m_progress = 0.0f;
}

void BaseTask::notifyTaskStatusUpdate(float percent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = percent;
    for (auto* listener : m_listeners)
        listener->taskStatusUpdate(this, m_status, percent);
}

void BaseTask::notifyTaskCompleted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto* listener : m_listeners)
        listener->taskCompleted(this);
}

void BaseTask::notifyTaskFailed(const std::string& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto* listener : m_listeners)
        listener->taskFailed(this, message);
}

void BaseTask::notifyTaskFailed(const std::exception& error)
{
    notifyTaskFailed(messageFor(error));
}

std::string BaseTask::messageFor(const std::exception& error)
{
    if (dynamic_cast<const std::runtime_error*>(&error) != nullptr)
        return localization::translate(error.what());
    return localization::translate(unexpectedErrorMessage);
}

void BaseTask::notifyTaskCancelled()
{
    notifyTaskFailed(std::string());
}
} // namespace velmor
