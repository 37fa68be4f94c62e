#include "wizard/TaskNotificationQueue.h"

namespace velmor::wizard
{

TaskNotificationQueue::~TaskNotificationQueue()
{
    cancelPendingUpdate();
    clear();
}

void TaskNotificationQueue::post(std::function<void()> callable)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(callable));
    }
    triggerAsyncUpdate();
}

void TaskNotificationQueue::runPending()
{
    if (m_running)
        return;
    // Cleared however the run ends: a callable that throws must not stop every later one.
    struct Running
    {
        bool& flag;
        ~Running() { flag = false; }
    } running{m_running};
    m_running = true;
    for (;;)
    {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty())
                break;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!next)
            continue;
        try
        {
            next();
        }
        catch (...)
        {
            // What is still queued runs at the next update; the caller hears of the failure.
            triggerAsyncUpdate();
            throw;
        }
    }
}

void TaskNotificationQueue::clear()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
    }
}

size_t TaskNotificationQueue::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

} // namespace velmor::wizard
