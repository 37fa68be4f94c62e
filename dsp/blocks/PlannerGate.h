#pragma once

#include <condition_variable>
#include <mutex>

namespace velmor::audio
{
/** The lock around FFTW's planner, which plans one plan at a time. A thread marked as background
    (the patient planning, at the lowest priority) enters only while no other thread waits, and
    gives way between its planner calls: the others wait at most for the one call under way, never
    for a whole patient job. A plain lock otherwise (BasicLockable). */
class PlannerGate
{
public:
    /** Marks the calling thread as background for the rest of its life. */
    static void markBackgroundThread() noexcept { background = true; }
    static bool isBackgroundThread() noexcept { return background; }

    void lock()
    {
        std::unique_lock<std::mutex> state(m_state);
        if (background)
        {
            m_changed.wait(state, [this] { return !m_held && m_waiting == 0; });
        }
        else
        {
            ++m_waiting;
            m_changed.wait(state, [this] { return !m_held; });
            --m_waiting;
        }
        m_held = true;
    }

    void unlock()
    {
        {
            std::lock_guard<std::mutex> state(m_state);
            m_held = false;
        }
        m_changed.notify_all();
    }

    /** For a background holder between two planner calls: when another thread waits, lets it
        have the planner first and returns true once this thread holds the lock again. */
    template <typename Lock> bool giveWay(Lock& held)
    {
        if (!background || !isWaitedFor())
            return false;
        held.unlock();
        held.lock();
        return true;
    }

    /** Threads other than background ones that wait to enter. */
    bool isWaitedFor()
    {
        std::lock_guard<std::mutex> state(m_state);
        return m_waiting > 0;
    }

private:
    static inline thread_local bool background = false;
    std::mutex m_state;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_held = false;
};
} // namespace velmor::audio
