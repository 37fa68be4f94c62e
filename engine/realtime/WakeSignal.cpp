/*
 * Turns a relative timeout into an absolute deadline for the semaphore, so a wait resumed after a
 * signal still ends at the same moment.
 */
#include "engine/realtime/WakeSignal.h"

#include <cerrno>
#include <ctime>

namespace velmor::audio
{
bool WakeSignal::wait(int timeoutMs) noexcept
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // sem_timedwait rejects a nanosecond part of a whole second or more: 0.3 s plus 900 ms is
    // carried to 1 s and 0.2 s.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&m_semaphore, &deadline) != 0)
        if (errno != EINTR)
            return false;
    // Merge wake-ups that piled up while the worker was busy.
    while (sem_trywait(&m_semaphore) == 0)
    {
    }
    return true;
}
} // namespace velmor::audio
