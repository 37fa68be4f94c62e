/*
 * Checks what a list of listeners does when it is changed in the middle of telling them, by a
 * listener itself, in a nested round or from another thread. A helper runs one round and collects
 * the names in the order they were told, and a listener can carry an action that changes the list
 * during that round. Running the helper again shows the state the change left behind.
 */
#include "core/types/ListenerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using velmor::ListenerList;

namespace
{
struct Named
{
    std::string name;
    // Runs at most once, since notify() empties it before calling it. It may be null.
    std::function<void()> onTold;
};

struct Case
{
    const char* description;
    // What listener "A" (told first) does to the list when it is told the first time.
    std::function<void(ListenerList<Named>&, Named& a, Named& b, Named& c, Named& d)> actionOfA;
    std::vector<std::string> toldFirst;
    // By the second round the action of A is spent, so this shows only its lasting effect.
    std::vector<std::string> toldSecond;
};

std::vector<std::string> notify(ListenerList<Named>& list)
{
    std::vector<std::string> told;
    list.call(
        [&](Named& listener)
        {
            // Recorded before the action, so a listener that removes itself still counts as told.
            told.push_back(listener.name);
            if (listener.onTold)
            {
                // Moved out and cleared before the call, because the action may start a nested
                // round that reaches this listener again. The explicit null is needed, as a
                // moved-from std::function need not be empty.
                auto action = std::move(listener.onTold);
                listener.onTold = nullptr;
                action();
            }
        });
    return told;
}
} // namespace

TEST(ListenerList, ChangesWhileTellingLeaveEveryOtherListenerToldExactlyOnce)
{
    // A listener added during a round is first told in the next one, and a removed one that has
    // not had its turn is not told at all. When A removes itself, B moves up to its place and
    // still must not be skipped.
    const std::vector<Case> cases = {
        {"nothing", [](auto&, auto&, auto&, auto&, auto&) {}, {"A", "B", "C"}, {"A", "B", "C"}},
        {"A removes itself", [](auto& l, auto& a, auto&, auto&, auto&) { l.remove(&a); }, {"A", "B", "C"}, {"B", "C"}},
        {"A removes B", [](auto& l, auto&, auto& b, auto&, auto&) { l.remove(&b); }, {"A", "C"}, {"A", "C"}},
        {"A removes C", [](auto& l, auto&, auto&, auto& c, auto&) { l.remove(&c); }, {"A", "B"}, {"A", "B"}},
        {"A removes A and B",
         [](auto& l, auto& a, auto& b, auto&, auto&)
         {
             l.remove(&a);
             l.remove(&b);
         },
         {"A", "C"},
         {"C"}},
        {"A adds D", [](auto& l, auto&, auto&, auto&, auto& d) { l.add(&d); }, {"A", "B", "C"}, {"A", "B", "C", "D"}},
        {"A removes itself and adds D",
         [](auto& l, auto& a, auto&, auto&, auto& d)
         {
             l.remove(&a);
             l.add(&d);
         },
         {"A", "B", "C"},
         {"B", "C", "D"}},
        {"A clears", [](auto& l, auto&, auto&, auto&, auto&) { l.clear(); }, {"A"}, {}},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.description);
        ListenerList<Named> list;
        Named a{"A", nullptr}, b{"B", nullptr}, c{"C", nullptr}, d{"D", nullptr};
        a.onTold = [&] { testCase.actionOfA(list, a, b, c, d); };
        list.add(&a);
        list.add(&b);
        list.add(&c);
        EXPECT_EQ(notify(list), testCase.toldFirst);
        EXPECT_EQ(notify(list), testCase.toldSecond);
    }
}

TEST(ListenerList, NestedNotificationsBothSeeARemoval)
{
    ListenerList<Named> list;
    Named a{"A", nullptr}, b{"B", nullptr}, c{"C", nullptr};
    std::vector<std::string> inner;
    // B starts a nested notification in which it removes itself and C.
    b.onTold = [&]
    {
        // B is already in the outer result when this runs. The nested round finds only A, and
        // after it the outer round must not go on to C, which was still ahead of it.
        list.remove(&b);
        list.remove(&c);
        inner = notify(list);
    };
    list.add(&a);
    list.add(&b);
    list.add(&c);
    EXPECT_EQ(notify(list), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"A"}));
    EXPECT_EQ(notify(list), (std::vector<std::string>{"A"}));
}

TEST(ListenerList, DuplicatesAreToldTwiceAndRemovedTogether)
{
    ListenerList<Named> list;
    Named a{"A", nullptr}, b{"B", nullptr};
    list.add(&a);
    list.add(&b);
    list.add(&a);
    // add() keeps duplicates in the order of registration, so A is told again after B.
    EXPECT_EQ(notify(list), (std::vector<std::string>{"A", "B", "A"}));
    list.remove(&a);
    EXPECT_EQ(notify(list), (std::vector<std::string>{"B"}));
    EXPECT_FALSE(list.contains(&a));
}

TEST(ListenerList, AThrowingListenerLeavesTheListUsable)
{
    ListenerList<Named> list;
    Named a{"A", nullptr}, b{"B", nullptr};
    list.add(&a);
    list.add(&b);
    // The exception leaves call() at the first listener, so this round ends before B is told.
    EXPECT_THROW(list.call([](Named&) { throw std::runtime_error("thrown"); }), std::runtime_error);
    // A removal after the aborted notification must not touch its finished iteration.
    list.remove(&a);
    EXPECT_EQ(notify(list), (std::vector<std::string>{"B"}));
}

TEST(ListenerList, CopyTakesTheRegistrations)
{
    ListenerList<Named> list;
    Named a{"A", nullptr};
    list.add(&a);
    // The copy points to the same Named object but has its own registrations, so the removal from
    // list does not reach it.
    ListenerList<Named> copy(list);
    list.remove(&a);
    EXPECT_EQ(notify(copy), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(list.isEmpty());
}

TEST(ListenerList, WithAMutexItMayBeChangedWhileAnotherThreadTellsIt)
{
    // The mutex type makes the list lock its own state. Changing it on one thread while another
    // runs call() would otherwise be a data race.
    ListenerList<Named, std::mutex> list;
    Named a{"A", nullptr}, b{"B", nullptr};
    list.add(&a);
    std::atomic<bool> done{false};
    std::thread changer(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                list.add(&b);
                list.remove(&b);
            }
            done = true;
        });
    int toldA = 0;
    int rounds = 0;
    // If the other thread finishes first, no round is run and the comparison below holds as 0 ==
    // 0.
    while (!done.load())
    {
        list.call(
            [&](Named& listener)
            {
                if (&listener == &a)
                    ++toldA;
            });
        ++rounds;
    }
    changer.join();
    // A stays registered throughout, so each round has to tell it exactly once, however often B
    // comes and goes.
    EXPECT_EQ(toldA, rounds);
    // Each add of B is paired with a removal, so after the join only A is left.
    EXPECT_EQ(list.getListeners(), std::vector<Named*>{&a});
}
