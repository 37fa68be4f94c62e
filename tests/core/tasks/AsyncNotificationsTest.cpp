/*
 * Checks that AsyncNotifications runs posted callbacks on JUCE's message thread in posting order,
 * and drops those still pending when the object dies. The fixture makes the test thread the
 * message thread, so nothing is delivered until a test runs the dispatch loop itself. That lets a
 * test post, destroy the object and only then dispatch.
 */
#include "core/tasks/AsyncNotifications.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using velmor::AsyncNotifications;

class AsyncNotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }
    void TearDown() override
    {
        // Gives leftover messages a moment to be delivered before the manager is deleted; the next
        // test then starts with a new one.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        juce::MessageManager::deleteInstance();
    }

    // Gives up after 500 turns of 10 ms, about five seconds, without reporting it. Callers must
    // check their condition again afterwards.
    static void dispatchUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500 && !done(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }

    /** Dispatches until a callback posted now has run, so everything posted before it has too. */
    static void dispatchEverythingPosted()
    {
        AsyncNotifications marker;
        bool markerRan = false;
        marker.callAsync([&] { markerRan = true; });
        dispatchUntil([&] { return markerRan; });
        EXPECT_TRUE(markerRan);
    }
};

TEST_F(AsyncNotificationsTest, CallbacksFromWorkerThreadsRunOnTheMessageThreadInOrder)
{
    AsyncNotifications notifications;
    std::vector<int> order;
    std::atomic<bool> allOnMessageThread{true};
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 50; ++i)
            {
                // The index is copied because the loop variable has changed or gone by the time
                // the callback runs. The vector needs no lock, as only the test thread touches it.
                notifications.callAsync(
                    [&, i]
                    {
                        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
                            allOnMessageThread = false;
                        order.push_back(i);
                    });
            }
        });
    worker.join();
    EXPECT_TRUE(order.empty());
    dispatchUntil([&] { return order.size() == 50; });
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(allOnMessageThread);
}

TEST_F(AsyncNotificationsTest, CallbacksPendingAtDestructionNeverRunAndAreReleased)
{
    int ran = 0;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watcher = captured;
    {
        AsyncNotifications notifications;
        for (int i = 0; i < 3; ++i)
            notifications.callAsync([&ran, captured] { ++ran; });
    }
    // Drops the test's own reference. From here on only the callbacks' copies keep the int alive,
    // so the watcher expires once all three have been destroyed, not merely skipped.
    captured.reset();
    dispatchEverythingPosted();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(watcher.expired());
}

TEST_F(AsyncNotificationsTest, FirstPostsFromTwoThreadsAtOnceStillDieWithTheObject)
{
    // Both workers post their first callback at the same moment; every callback must still be
    // dropped with the object, which needs one shared weak-reference master.
    std::atomic<int> ran{0};
    for (int round = 0; round < 100; ++round)
    {
        auto notifications = std::make_unique<AsyncNotifications>();
        std::atomic<int> ready{0};
        auto post = [&]
        {
            // Each worker counts itself in and spins until both have arrived, so the two first
            // calls to callAsync() come as close together as possible.
            ++ready;
            while (ready.load() < 2)
            {
            }
            notifications->callAsync([&ran] { ++ran; });
        };
        std::thread first(post), second(post);
        first.join();
        second.join();
        // Both posts have finished by now and the test thread has not dispatched since, so all 200
        // callbacks of the 100 rounds are pending when their object dies.
        notifications.reset();
    }
    dispatchEverythingPosted();
    EXPECT_EQ(ran.load(), 0);
}
} // namespace
