#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmor
{
/** A lock that does nothing, for lists used from one thread at a time. */
struct NoListenerLock
{
    void lock() {}
    void unlock() {}
};

/** The listeners of one object, told in the order they were added.

    A listener may add or remove listeners, itself included, while it is being told: a removed
    listener that has not been told yet is not told, every other one is told exactly once, and a
    listener added during a notification first hears the next one. Notifications may nest.

    With the default lock the owner serialises access. With a real mutex the list may be changed
    and told from several threads; the lock is held only between calls, never during one, so a
    listener may take other locks. remove() then returns only once no other thread is still
    inside a call to that listener, so a listener may be destroyed as soon as it has removed
    itself (a listener must therefore never wait, inside a call, for the thread that removes it).
    Copies take the registrations, not the notifications in progress. */
template <typename Listener, typename Mutex = NoListenerLock> class ListenerList
{
public:
    ListenerList() = default;
    ListenerList(const ListenerList& other) : m_listeners(other.getListeners()) {}
    ListenerList& operator=(const ListenerList& other)
    {
        if (this != &other)
            replaceWith(other.getListeners());
        return *this;
    }
    ~ListenerList() = default;

    /** Appends; a listener added twice is told twice. */
    void add(Listener* listener)
    {
        std::lock_guard<Mutex> lock(m_mutex);
        m_listeners.push_back(listener);
    }

    /** Removes every registration of the listener; with a real mutex, waits for calls to it
        that other threads have begun. */
    void remove(Listener* listener)
    {
        std::unique_lock<Mutex> lock(m_mutex);
        for (std::size_t i = m_listeners.size(); i-- > 0;)
            if (m_listeners[i] == listener)
                eraseAt(i);
        if constexpr (isLocked)
        {
            ++m_waiting;
            m_callEnded.wait(lock, [this, listener] { return !isBeingToldElsewhere(listener); });
            --m_waiting;
        }
    }

    void clear() { replaceWith({}); }

    bool isEmpty() const
    {
        std::lock_guard<Mutex> lock(m_mutex);
        return m_listeners.empty();
    }
    bool contains(Listener* listener) const
    {
        std::lock_guard<Mutex> lock(m_mutex);
        return std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
    }
    /** A snapshot of the registrations. */
    std::vector<Listener*> getListeners() const
    {
        std::lock_guard<Mutex> lock(m_mutex);
        return m_listeners;
    }

    /** Calls callback(listener) on every listener, in order. */
    template <typename Callback> void call(Callback&& callback)
    {
        Iteration iteration;
        {
            std::lock_guard<Mutex> lock(m_mutex);
            iteration.end = m_listeners.size();
            iteration.outer = m_iterations;
            m_iterations = &iteration;
        }
        // Unlinked however the callback leaves, so that a throwing listener leaves the list usable.
        struct Unlink
        {
            ListenerList& list;
            Iteration& iteration;
            ~Unlink() { list.unlink(iteration); }
        } unlink{*this, iteration};
        while (Listener* listener = next(iteration))
            callback(*listener);
    }

private:
    // One notification in progress: the index of the next listener and the end of the listeners
    // it tells, kept in step when entries before them are removed.
    struct Iteration
    {
        std::size_t next = 0;
        std::size_t end = 0;
        Iteration* outer = nullptr;
        Listener* current = nullptr; // the listener being told now
        std::thread::id thread = std::this_thread::get_id();
    };

    static constexpr bool isLocked = !std::is_same_v<Mutex, NoListenerLock>;
    struct NoCondition
    {
    };

    Listener* next(Iteration& iteration)
    {
        std::lock_guard<Mutex> lock(m_mutex);
        endCall(iteration);
        iteration.current = iteration.next < iteration.end ? m_listeners[iteration.next++] : nullptr;
        return iteration.current;
    }

    void endCall(Iteration& iteration)
    {
        iteration.current = nullptr;
        if constexpr (isLocked)
            if (m_waiting > 0)
                m_callEnded.notify_all();
    }

    bool isBeingToldElsewhere(Listener* listener) const
    {
        const auto self = std::this_thread::get_id();
        for (auto* iteration = m_iterations; iteration != nullptr; iteration = iteration->outer)
            if (iteration->current == listener && iteration->thread != self)
                return true;
        return false;
    }

    void unlink(Iteration& iteration)
    {
        std::lock_guard<Mutex> lock(m_mutex);
        endCall(iteration);
        for (auto** link = &m_iterations; *link != nullptr; link = &(*link)->outer)
        {
            if (*link == &iteration)
            {
                *link = iteration.outer;
                return;
            }
        }
    }

    void eraseAt(std::size_t index)
    {
        m_listeners.erase(m_listeners.begin() + static_cast<std::ptrdiff_t>(index));
        for (auto* iteration = m_iterations; iteration != nullptr; iteration = iteration->outer)
        {
            if (index < iteration->next)
                --iteration->next;
            if (index < iteration->end)
                --iteration->end;
        }
    }

    void replaceWith(std::vector<Listener*> listeners)
    {
        std::lock_guard<Mutex> lock(m_mutex);
        m_listeners = std::move(listeners);
        for (auto* iteration = m_iterations; iteration != nullptr; iteration = iteration->outer)
            iteration->next = iteration->end = 0;
    }

    mutable Mutex m_mutex;
    std::vector<Listener*> m_listeners;
    Iteration* m_iterations = nullptr;
    std::conditional_t<isLocked, std::condition_variable_any, NoCondition> m_callEnded;
    int m_waiting = 0;
};
} // namespace velmor
