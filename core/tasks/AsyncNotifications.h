#pragma once

#include <functional>
#include <memory>

namespace velmor
{
/** A mix-in that runs callables later on the message thread. Callbacks still pending when the
    object is destroyed never run, so they should capture what they need by value or by
    shared pointer. */
class AsyncNotifications
{
public:
    /** Constructed on the message thread, before the object is handed to other threads. */
    AsyncNotifications();
    virtual ~AsyncNotifications();
    AsyncNotifications(const AsyncNotifications&) = delete;
    AsyncNotifications& operator=(const AsyncNotifications&) = delete;

    /** Callable from any thread; callbacks posted to one object run in the order posted. */
    void callAsync(std::function<void()> callback);

private:
    class Receiver;
    std::unique_ptr<Receiver> m_receiver;
};
} // namespace velmor
