#pragma once

#include <condition_variable>
#include <mutex>

namespace zelvane::test
{
/** Stops a worker thread at a known point until the test lets it go on, so that the test can
    act (cancel, say) while the work is partway. */
class Gate
{
public:
    /** Called by the worker: tells that it got here and waits until released. */
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    void waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};
} // namespace zelvane::test
