#pragma once

#include <semaphore.h>

namespace velmor::audio
{
/** Wakes a worker thread from the audio thread: posting neither locks nor allocates. Wake-ups
    that arrive while the worker is busy merge into one. */
class WakeSignal
{
public:
    WakeSignal() { sem_init(&m_semaphore, 0, 0); }
    ~WakeSignal() { sem_destroy(&m_semaphore); }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void post() noexcept
    {
        int value = 0;
        if (sem_getvalue(&m_semaphore, &value) == 0 && value > 0)
            return;
        sem_post(&m_semaphore);
    }

    /** Waits for a post, at most timeoutMs milliseconds; true when woken. */
    bool wait(int timeoutMs) noexcept;

private:
    sem_t m_semaphore;
};
} // namespace velmor::audio
