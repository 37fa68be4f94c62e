#pragma once

#include "core/tasks/BaseTask.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zelvane::test
{
/** Records every report of the tasks it listens to, in order, as "started:<title>",
    "status:<status>:<percent>", "completed" and "failed:<message>". */
class TaskEventLog : public velmor::BaseTask::Listener
{
public:
    void taskStarted(velmor::BaseTask*, const std::string& title) override { add("started:" + title); }
    void taskCompleted(velmor::BaseTask*) override { add("completed"); }
    void taskFailed(velmor::BaseTask*, const std::string& message) override { add("failed:" + message); }
    void taskStatusUpdate(velmor::BaseTask*, const std::string& status, float percent) override
    {
        add("status:" + status + ":" + std::to_string(static_cast<int>(percent)));
    }

    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    /** False when fewer than count reports arrived within ten seconds. */
    bool waitForEvents(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_events.size() >= count; });
    }

    /** False when the report did not arrive within ten seconds. */
    bool waitFor(const std::string& event)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
    }

private:
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};
} // namespace zelvane::test
