#pragma once

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <mutex>

namespace velmor::wizard
{

/** Hands work from any thread to the message thread, where it runs in the order it was posted,
    one callable at a time.

    The mutex guards only the queue: a callable runs after it has been released, because a
    callable may show a modal alert or wait for the very thread that is trying to post (a clip's
    worker reports with the clip's lock held while the message thread asks for that lock). */
class TaskNotificationQueue : private juce::AsyncUpdater
{
public:
    TaskNotificationQueue() = default;
    /** Drops whatever is still queued without running it. */
    ~TaskNotificationQueue() override;

    /** Any thread. */
    void post(std::function<void()> callable);
    /** Runs everything queued now and what arrives meanwhile; the message thread. A call made
        from inside a running callable (a modal loop) returns at once, so that the outer run keeps
        the order. An exception from a callable passes on to the caller; the callables after it
        stay queued and run at the next update. */
    void runPending();
    /** Drops the queued callables unrun. */
    void clear();
    size_t size() const;

private:
    void handleAsyncUpdate() override { runPending(); }

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_running = false;
};

} // namespace velmor::wizard
