/*
 * Checks how task notifications travel through a queue to the message thread and what the wizard
 * then does with them. The queue tests post callables and run them with runPending or by pumping
 * the message loop, looking at order, nested runs, exceptions and destruction. The log tests
 * report to a wizard directly or start scripted tasks, and the notifications have to be delivered
 * before the log, the page hooks, the progress or the alerts show them. Export tasks end up in the
 * log, while the failure of another task raises an alert.
 */
#include "files/tasks/ExportAudioTask.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/wizard/WizardTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <future>
#include <thread>

using namespace velmor::wizard;

using namespace zelvane::test;

namespace
{
// Only handed to the notification methods, never started, so null pointers and an empty range are
// enough. What counts is its type, by which its notifications reach the log.
std::shared_ptr<velmor::BaseTask> exportTask()
{
    return std::make_shared<velmor::editing::ExportAudioTask>("export", nullptr, nullptr, 0, 0);
}

// The counterpart that is no export: its failure is expected as an alert instead of a log entry.
std::shared_ptr<velmor::BaseTask> otherTask()
{
    return std::make_shared<ScriptedTask>("other", std::vector<float>{});
}

/** Paints one cell into a fresh image and counts the pixels that are not transparent. */
int paintedPixels(LoggingWizard& log, int row, int column)
{
    // The image starts out fully transparent, so a pixel with alpha above zero can only come from
    // paintCell.
    juce::Image image(juce::Image::ARGB, 60, 20, true);
    {
        // The graphics context ends with this block, so the drawing is complete before the pixels
        // are read.
        juce::Graphics g(image);
        log.paintCell(g, row, column, 60, 20, false);
    }
    int count = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            count += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}
} // namespace

TEST(TaskNotificationQueue, RunsCallablesWithoutHoldingTheQueueLock)
{
    // A callable that waits for a worker which posts meanwhile (the clip's worker reports with
    // the clip's lock held while the message thread wants that lock) must not deadlock.
    TaskNotificationQueue queue;
    std::vector<int> order;
    bool workerPosted = false;
    std::future<void> worker; // outlives the run, so that a blocked worker fails the test, not hangs it
    queue.post(
        [&]
        {
            order.push_back(1);
            worker = std::async(std::launch::async, [&] { queue.post([&] { order.push_back(3); }); });
            // The wait is bounded: if post blocked while a callable runs, this would give false
            // after two seconds instead of hanging here.
            workerPosted = worker.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
            // The worker's callable is already queued at this point but has to wait for this one
            // to return, hence 1, 2, 3.
            order.push_back(2);
        });
    queue.runPending();
    // Makes sure the worker's post is done before the second run, which picks up the callable if
    // the first run did not.
    worker.wait();
    queue.runPending();
    EXPECT_TRUE(workerPosted);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.size(), 0u);
}

TEST(TaskNotificationQueue, ARunFromInsideACallableKeepsTheOrder)
{
    // A modal alert inside a callable runs the message loop, which may ask for another run.
    TaskNotificationQueue queue;
    std::vector<int> order;
    queue.post(
        [&]
        {
            queue.post([&] { order.push_back(2); });
            // The nested run must return without running the callable just queued; otherwise 2
            // would come before 1. The outer run then takes it, with no further call needed.
            queue.runPending();
            order.push_back(1);
        });
    queue.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A callable that throws fails its own run only: the ones queued after it still run, later
// runs are not refused as if one were still going on.
TEST(TaskNotificationQueue, ACallableThatThrowsStopsNothingAfterIt)
{
    TaskNotificationQueue queue;
    std::vector<int> order;
    queue.post([&] { order.push_back(1); });
    queue.post([] { throw std::runtime_error("failed"); });
    queue.post([&] { order.push_back(2); });
    // The exception reaches the caller of runPending. The first callable has run and the throwing
    // one is gone from the queue, so of three only the last remains.
    EXPECT_THROW(queue.runPending(), std::runtime_error);
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_EQ(queue.size(), 1u);
    // The rest runs at the next update without being asked.
    pump(100);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    queue.post([&] { order.push_back(3); });
    queue.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Pumping after the queue is gone gives any update still scheduled the chance to run; the count
// has to stay 0. The counter lives outside the block, so it can still be read.
TEST(TaskNotificationQueue, QueuedCallablesAreDroppedUnrunWithTheQueue)
{
    int runs = 0;
    {
        TaskNotificationQueue queue;
        queue.post([&] { ++runs; });
        queue.post([&] { ++runs; });
    }
    pump(50);
    EXPECT_EQ(runs, 0);
}

TEST(TaskLog, EntriesFromBackgroundThreadsArriveInOrder)
{
    ScriptedWizard wizard;
    auto* hooks = new HookPage(&wizard);
    wizard.addWizardPage(hooks, false);
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    std::mutex orderLock; // makes the posting order across the two threads a known one
    std::vector<std::string> posted;
    for (int t = 0; t < 2; ++t)
        workers.emplace_back(
            [&, t]
            {
                for (int i = 0; i < perThread; ++i)
                {
                    // The lock covers both the notification and the record of it. Without that,
                    // one thread could notify first yet be recorded second, and posted would no
                    // longer match the log.
                    std::lock_guard<std::mutex> lock(orderLock);
                    const auto text = std::to_string(t) + ":" + std::to_string(i);
                    wizard.taskStarted(wizard.m_clip.get(), exportTask(), text);
                    posted.push_back(text);
                }
            });
    for (auto& worker : workers)
        worker.join();
    // Both workers have finished, but the message loop has not run since, so all 400 notifications
    // are still waiting.
    EXPECT_TRUE(wizard.getLogEntries().empty()); // nothing runs on the worker threads
    ASSERT_TRUE(pumpUntil([&] { return wizard.getNumRows() == 2 * perThread; }));
    const auto entries = wizard.getLogEntries();
    for (size_t i = 0; i < posted.size(); ++i)
    {
        EXPECT_EQ(entries[i].text.toStdString(), posted[i]);
        EXPECT_EQ(entries[i].type, LoggingWizard::information);
        EXPECT_EQ(entries[i].detail, "Started export to file.");
    }
    // Each start is logged once and also reaches the page once.
    EXPECT_EQ(hooks->hooks.size(), posted.size());
}

TEST(TaskLog, ClipTasksReachThePagesInOrderOnTheMessageThread)
{
    ScriptedWizard wizard;
    auto* hooks = new HookPage(&wizard);
    wizard.addWizardPage(hooks, false);
    int completions = 0;
    wizard.startClipTask(std::make_shared<ScriptedTask>("first", std::vector<float>{10.0f, 60.0f}),
                         [&] { ++completions; });
    wizard.startClipTask(std::make_shared<ScriptedTask>("second", std::vector<float>{}, "decoder broke", true),
                         [&] { ++completions; });
    // The alert comes from the second task's failure, the last event expected, so waiting for it
    // also covers everything the first task reported.
    ASSERT_TRUE(pumpUntil([&] { return wizard.alerts.size() == 1; }));
    // A failed task gives the page an "ended" just as a completed one does. The second task has no
    // progress steps, so none appear for it.
    EXPECT_EQ(hooks->hooks, (std::vector<std::string>{"started first", "progress first step 10",
                                                      "progress first step 60", "ended", "started second", "ended"}));
    EXPECT_EQ(completions, 1); // a failed task's completion never runs
    EXPECT_EQ(wizard.alerts[0], "Sorry, an error occurred :( | decoder broke");
    EXPECT_TRUE(wizard.getLogEntries().empty()); // only exports are logged
    EXPECT_FALSE(wizard.isTaskRunning());
}

TEST(TaskLog, ExportNotificationsFillTheLogAndTheTrackProgress)
{
    ScriptedWizard wizard;
    auto* clip = wizard.m_clip.get();
    auto task = exportTask();
    wizard.taskStarted(clip, task, "Track 1.flac");
    wizard.taskStatusUpdate(clip, task, "Track 1.flac", 50.0f);
    wizard.deliverTaskNotifications();
    // 50 percent is stored as the fraction 0.5.
    EXPECT_DOUBLE_EQ(wizard.m_trackExportProgress, 0.5);
    EXPECT_EQ(wizard.m_currentExportText, "Track 1.flac");
    wizard.taskCompleted(clip, task);
    wizard.deliverTaskNotifications();
    auto entries = wizard.getLogEntries();
    // Completion adds no entry of its own; the one made at the start is still the only one.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, LoggingWizard::information);
    EXPECT_EQ(entries[0].text, "Track 1.flac");

    // Progress is kept within bounds: 120 percent becomes 0.99999, just short of full, and -5
    // becomes 0.
    for (const auto& [percent, expected] : {std::pair{120.0f, 0.99999}, std::pair{-5.0f, 0.0}})
    {
        wizard.taskStatusUpdate(clip, task, "x", percent);
        wizard.deliverTaskNotifications();
        EXPECT_DOUBLE_EQ(wizard.m_trackExportProgress, expected) << percent;
    }

    auto failing = exportTask();
    wizard.taskStarted(clip, failing, "Track 2.flac");
    wizard.taskFailed(clip, failing, "disk full");
    wizard.deliverTaskNotifications();
    entries = wizard.getLogEntries();
    // One entry from Track 1, then two from Track 2: its start and its failure. The failure call
    // passes only the message, which becomes the detail, while the title is the one given at the
    // start.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].type, LoggingWizard::error);
    EXPECT_EQ(entries[2].text, "Track 2.flac");
    EXPECT_EQ(entries[2].detail, "disk full");
    EXPECT_TRUE(wizard.alerts.empty());
    EXPECT_TRUE(wizard.m_currentExportText.isEmpty());

    // No export this time, so the failure goes to an alert, which appears even with an empty
    // message.
    wizard.taskFailed(clip, otherTask(), "");
    wizard.deliverTaskNotifications();
    EXPECT_EQ(wizard.alerts, (std::vector<std::string>{"Sorry, an error occurred :( | "}));
}

TEST(TaskLog, CellsPaintOnlyForRowsAndTypesTheLogHas)
{
    ScriptedWizard wizard;
    for (int type : {0, 1, 2, 7, 2})
        wizard.logMessage(type, "text", "detail");
    struct Case
    {
        int row, column;
        bool painted;
    };
    // Rows 0 to 4 exist, with types 0, 1, 2, 7 and 2. Row 3 has the unknown type 7, so column 1
    // stays blank while its text in column 2 is still painted. Rows 5 and -1 lie outside the log
    // and column 9 does not exist, so nothing may be drawn for them.
    const Case cases[] = {{0, 1, true}, {1, 1, true},  {2, 1, true},  {3, 1, false},  {3, 2, true},
                          {4, 3, true}, {5, 1, false}, {5, 2, false}, {-1, 2, false}, {0, 9, false}};
    for (const auto& c : cases)
        EXPECT_EQ(paintedPixels(wizard, c.row, c.column) > 0, c.painted) << c.row << "," << c.column;
    wizard.clearLog();
    EXPECT_EQ(wizard.getNumRows(), 0);
}
