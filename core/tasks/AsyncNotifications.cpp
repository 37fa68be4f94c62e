#include "core/tasks/AsyncNotifications.h"

#include <juce_events/juce_events.h>

namespace velmor
{
namespace
{
class TaskMessage : public juce::Message
{
public:
    explicit TaskMessage(std::function<void()> callback) : m_callback(std::move(callback)) {}
    const std::function<void()>& getCallback() const { return m_callback; }

private:
    std::function<void()> m_callback;
};
} // namespace

// The framework drops messages whose listener has gone, which is what makes pending
// callbacks of a destroyed object disappear unrun.
class AsyncNotifications::Receiver : public juce::MessageListener
{
public:
    void handleMessage(const juce::Message& message) override
    {
        if (auto* taskMessage = dynamic_cast<const TaskMessage*>(&message))
            taskMessage->getCallback()();
    }
};

AsyncNotifications::AsyncNotifications() : m_receiver(std::make_unique<Receiver>())
{
    // Posting takes a weak reference to the receiver, and the framework sets up the receiver's
    // weak-reference master without a lock the first time. Done here, before any worker can
    // post, two first posts on different threads cannot both create it.
    const juce::WeakReference<juce::MessageListener> setUp(m_receiver.get());
}

AsyncNotifications::~AsyncNotifications() = default;

void AsyncNotifications::callAsync(std::function<void()> callback)
{
    m_receiver->postMessage(new TaskMessage(std::move(callback)));
}
} // namespace velmor
