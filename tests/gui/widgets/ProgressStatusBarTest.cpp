/*
 * Checks a status bar that shows a running task: its layout, the progress it receives from a
 * worker thread, cancelling through its button, and its destruction in the middle of a task.
 * SteppingTask runs on a ThreadPool and reports from there, while the test thread runs the message
 * loop in pumpUntil() so that the bar can update. The task then ends when it sees the cancel flag.
 */
#include "gui/widgets/ProgressStatusBar.h"
#include "core/tasks/ThreadPool.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <atomic>
#include <chrono>
#include <thread>

using velmor::ui::ProgressStatusBar;

namespace progressStatusBarTest
{
using namespace zelvane::test;

namespace
{
/** Reports progress step by step until it is cancelled or reaches the end. */
class SteppingTask : public velmor::BaseTask
{
public:
    // Polls the cancel flag before each step. A full run takes at least 1000 seconds, so in
    // practice a test has to cancel it. Progress is reported in percent and stops at 40, which
    // keeps the bar at 0.4 while the test looks at it.
    void run() override
    {
        notifyTaskStarted("Cleaning");
        for (int step = 1; step <= 1000000; ++step)
        {
            if (isCancelled())
            {
                notifyTaskCancelled();
                return;
            }
            if (step <= 40)
                notifyTaskStatusUpdate(static_cast<float>(step));
            m_steps = step;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        notifyTaskCompleted();
    }
    // Atomic because the worker writes it while the test thread reads it.
    std::atomic<int> m_steps{0};
};

// Gives up after 1000 rounds of 10 ms, about ten seconds, and then returns the condition's last
// result, so a stuck task fails the test instead of hanging it.
template <typename Condition> bool pumpUntil(Condition condition)
{
    for (int i = 0; i < 1000 && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return condition();
}

class CancelRecorder : public ProgressStatusBar::Listener
{
public:
    void cancelButtonClicked(ProgressStatusBar*) override { ++m_clicks; }
    int m_clicks = 0;
};
} // namespace

TEST(ProgressStatusBar, Layout)
{
    ProgressStatusBar bar;
    EXPECT_EQ(bar.getBounds(), juce::Rectangle<int>(0, 0, 800, 32));
    // Across the 800 pixels: the label runs from 8 to 544, the progress bar follows at once up to
    // 744, and after a gap of 12 the button spans 756 to 788.
    EXPECT_EQ(bar.getStatusLabel().getBounds(), juce::Rectangle<int>(8, 0, 536, 24));
    EXPECT_EQ(bar.getProgressBar().getBounds(), juce::Rectangle<int>(544, 4, 200, 16));
    EXPECT_EQ(bar.getCancelButton().getBounds(), juce::Rectangle<int>(756, 0, 32, 24));
    EXPECT_EQ(bar.getStatusLabel().getText(), "Ready");
}

// A bar narrower than its default gives its text the room it needs, however the text was set,
// and keeps a short progress bar beside it.
TEST(ProgressStatusBar, ANarrowBarKeepsItsTextWhole)
{
    for (int width : {300, 340, 420})
    {
        SCOPED_TRACE(width);
        ProgressStatusBar bar;
        bar.setSize(width, 24);
        auto& label = bar.getStatusLabel();
        // The text goes straight to the label and no resize follows, so the layout must already
        // have adapted when the widths are read below.
        label.setText(juce::String::fromUTF8("Rauschen wird analysiert"), juce::dontSendNotification);
        auto& lf = label.getLookAndFeel();
        const float needed = lf.getLabelFont(label).getStringWidthFloat(label.getText()) +
                             static_cast<float>(lf.getLabelBorderSize(label).getLeftAndRight());
        EXPECT_GE(static_cast<float>(label.getWidth()), needed);
        EXPECT_GE(bar.getProgressBar().getWidth(), 48);
        EXPECT_LE(label.getRight(), bar.getProgressBar().getX());
        EXPECT_LT(bar.getProgressBar().getRight(), bar.getCancelButton().getX());
    }
}

TEST(ProgressStatusBar, ShowsARealTasksProgressAndCancelsIt)
{
    velmor::ThreadPool pool(1);
    ProgressStatusBar bar;
    OnScreen onScreen(bar);
    CancelRecorder recorder;
    bar.addListener(&recorder);
    auto task = std::make_shared<SteppingTask>();
    // The bar is attached before the pool gets the task, because a worker may start it and send
    // its first report at once.
    bar.showTask(task);
    pool.addTask(task);

    ASSERT_TRUE(pumpUntil([&] { return bar.getProgress() >= 0.4; }));
    EXPECT_EQ(bar.getStatusLabel().getText(), "Cleaning");

    // triggerClick() only posts the click, so the message loop has to run before anything happens.
    bar.getCancelButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return bar.getStatusLabel().getText() == "Cancelled"; }));
    EXPECT_TRUE(task->isCancelled());
    EXPECT_LT(task->m_steps.load(), 1000000);
    EXPECT_EQ(recorder.m_clicks, 1);
    EXPECT_EQ(bar.getTask(), nullptr);
    bar.removeListener(&recorder);
}

TEST(ProgressStatusBar, GoingAwayWhileATaskRunsIsSafe)
{
    velmor::ThreadPool pool(1);
    auto task = std::make_shared<SteppingTask>();
    {
        ProgressStatusBar bar;
        bar.showTask(task);
        pool.addTask(task);
        // Waits until the task is really under way, so that the bar is destroyed between reports
        // and not before the first one.
        pumpUntil([&] { return task->m_steps.load() > 5; });
    }
    task->cancel();
    for (int i = 0; i < 20; ++i) // pending reports for the bar are dropped
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}
} // namespace progressStatusBarTest
