// A page that refuses to be left keeps the user on it, whatever way out was tried; closing
// while a background task runs asks first and cancels the task before the wizard goes.

#include "core/tasks/BaseTask.h"
#include "core/tasks/ThreadPool.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/wizard/DemoWizard.h"

#include <chrono>
#include <thread>

using velmor::wizard::BaseDocumentView;
using velmor::wizard::Wizard;

namespace wizardLeavingAndClosingTest
{
using namespace zelvane::test;

namespace
{
// Starts each test on the Settings page, which has a neighbour on both sides. The members are
// public because the lambdas in the tests reach them through a plain WizardLeavingTest reference,
// where protected access would not compile.
class WizardLeavingTest : public ::testing::Test
{
public:
    WizardLeavingTest() : pages(wizard)
    {
        wizard.setContainer(&host);
        wizard.buttonClicked(&wizard.getNextButton());
    }

    void clickStep(int i)
    {
        // The step shapes come from painting, so a snapshot has to precede the lookup.
        snapshot(wizard);
        const auto bounds = wizard.getStepShapes()[i].getBounds();
        const juce::Point<float> at(bounds.getX() + Wizard::defaultHeaderHeight, bounds.getCentreY());
        click(wizard, at, at);
    }

    DemoHost host;
    DemoWizard wizard;
    ThreePages pages;
};

const juce::String refusal = "Choose at least one file first.";
} // namespace

TEST_F(WizardLeavingTest, RefusingPageKeepsTheUserOnItWithItsMessage)
{
    struct Case
    {
        const char* way;
        std::function<void(WizardLeavingTest&)> leave;
        const char* asked;
    };
    // The wizard asks onNextPage on the way to a later page and onBackPage on the way to an
    // earlier one, whether a button or a tab was used.
    const Case cases[] = {
        {"Next button", [](WizardLeavingTest& t) { t.wizard.buttonClicked(&t.wizard.getNextButton()); },
         "Settings onNextPage"},
        {"Back button", [](WizardLeavingTest& t) { t.wizard.buttonClicked(&t.wizard.getBackButton()); },
         "Settings onBackPage"},
        {"later step tab", [](WizardLeavingTest& t) { t.clickStep(2); }, "Settings onNextPage"},
        {"earlier step tab", [](WizardLeavingTest& t) { t.clickStep(0); }, "Settings onBackPage"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.way);
        ASSERT_EQ(wizard.getCurrentPage(), pages.settings);
        pages.settings->m_refusal = refusal;
        pages.log.clear();
        c.leave(*this);
        EXPECT_EQ(pages.log, Log{c.asked});
        EXPECT_EQ(wizard.getCurrentPage(), pages.settings);
        EXPECT_TRUE(pages.settings->isVisible());
        EXPECT_TRUE(wizard.getMessageLabel().isVisible());
        EXPECT_EQ(wizard.getMessageLabel().getText(), refusal);

        // Once the page agrees, the same way out works and the message goes.
        pages.settings->m_refusal.clear();
        c.leave(*this);
        EXPECT_NE(wizard.getCurrentPage(), pages.settings);
        EXPECT_FALSE(wizard.getMessageLabel().isVisible());
        // Returns to Settings for the next case: Next from Start, Back from Export.
        wizard.buttonClicked(wizard.getCurrentPage() == pages.start ? &wizard.getNextButton()
                                                                    : &wizard.getBackButton());
    }
    EXPECT_TRUE(host.closed.empty());
}

TEST_F(WizardLeavingTest, RefusingFinishPageDoesNotClose)
{
    wizard.buttonClicked(&wizard.getNextButton());
    ASSERT_EQ(wizard.getCurrentPage(), pages.finish);
    pages.finish->m_refusal = refusal;
    // On the last page this button finishes. The page is asked before the close query, so a
    // refusal leaves no question recorded.
    wizard.buttonClicked(&wizard.getNextButton());
    EXPECT_TRUE(host.closed.empty());
    EXPECT_TRUE(wizard.questions.empty());
    EXPECT_EQ(wizard.getMessageLabel().getText(), refusal);
}

TEST_F(WizardLeavingTest, UnreachableStepTabDoesNotBotherThePage)
{
    wizard.buttonClicked(&wizard.getBackButton());
    ASSERT_EQ(wizard.getCurrentPage(), pages.start);
    pages.start->m_refusal = refusal;
    pages.log.clear();
    // Export is not reachable from Start, and that must be settled before the page is asked;
    // otherwise its refusal would show for a step the user could not take anyway.
    clickStep(2);
    EXPECT_TRUE(pages.log.empty());
    EXPECT_FALSE(wizard.getMessageLabel().isVisible());
}

namespace
{
// Works in small slices until it is cancelled.
class EndlessTask : public velmor::BaseTask
{
public:
    // Runs until cancel is called from outside, looking at the flag about every 2 milliseconds.
    // The cancel notice comes last, when the work is over.
    void run() override
    {
        notifyTaskStarted("Cleaning");
        while (!isCancelled())
        {
            notifyTaskStatusUpdate(50.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        notifyTaskCancelled();
    }
};

// The wizard's owner: hands the task's news to the message thread, as the application does.
class TaskOwner : public velmor::BaseTask::Listener
{
public:
    explicit TaskOwner(Wizard& wizard) : m_wizard(&wizard) {}

    void taskStarted(velmor::BaseTask* task, std::string const& title) override
    {
        // The wizard gets only a function to cancel with. It holds a raw task pointer, so the task
        // has to stay alive for as long as the wizard may call it.
        post([task, title](Wizard& w) { w.taskStarted(title, [task] { task->cancel(); }); });
    }
    void taskCompleted(velmor::BaseTask*) override
    {
        post([](Wizard& w) { w.taskEnded(); });
    }
    void taskFailed(velmor::BaseTask*, std::string const&) override
    {
        post([](Wizard& w) { w.taskEnded(); });
    }
    void taskStatusUpdate(velmor::BaseTask*, std::string const& status, float percent) override
    {
        post([status, percent](Wizard& w) { w.taskProgressChanged(status, percent); });
    }

private:
    // The task reports from its own thread, while components belong to the message thread, so the
    // work is queued. The pointer is tested when the message runs, which drops news for a wizard
    // deleted in the meantime. The local copy keeps the lambda from depending on this owner.
    void post(std::function<void(Wizard&)> f)
    {
        auto wizard = m_wizard;
        juce::MessageManager::callAsync(
            [wizard, f]
            {
                if (wizard != nullptr)
                    f(*wizard.getComponent());
            });
    }
    juce::Component::SafePointer<Wizard> m_wizard;
};

/** Runs the message loop until the condition holds; false if it never did. */
template <typename Condition> bool pumpUntil(Condition condition, int rounds = 20000)
{
    // The condition is tested before each round of about a millisecond, so 20000 rounds wait
    // roughly 20 seconds. A condition that is always false turns the call into a plain wait.
    for (auto i = 0; i < rounds && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    return condition();
}

class WizardTaskTest : public WizardLeavingTest
{
protected:
    WizardTaskTest() : owner(wizard), pool(1) {}

    void startTask()
    {
        task = std::make_shared<EndlessTask>();
        // The listener is added before the task is queued, so the start notice is not missed. That
        // notice reaches the wizard by message, hence the pumping before a test may go on.
        task->addListener(&owner);
        pool.addTask(task);
        ASSERT_TRUE(pumpUntil([this] { return wizard.isTaskRunning(); }));
    }

    void TearDown() override
    {
        if (task != nullptr)
        {
            // Cancelled first, as the loop in run never ends by itself, and pumped last, so that
            // the queued end reaches the wizard while it still exists.
            task->cancel();
            pool.stop();
            pumpUntil([this] { return !wizard.isTaskRunning(); });
        }
    }

    TaskOwner owner;
    velmor::ThreadPool pool;
    std::shared_ptr<EndlessTask> task;
    const std::string question = "A task is still running | Cancel the running task and close?";
};
} // namespace

TEST_F(WizardTaskTest, ClosingWhileATaskRunsAsksCancelsAndClosesAfterItsEnd)
{
    wizard.buttonClicked(&wizard.getNextButton());
    ASSERT_EQ(wizard.getCurrentPage(), pages.finish);
    startTask();
    pages.log.clear();
    wizard.m_ok = true;

    wizard.buttonClicked(&wizard.getNextButton());
    EXPECT_EQ(wizard.questions, Log{question});
    EXPECT_TRUE(task->isCancelled());
    // A second request while the task winds down asks nothing more.
    wizard.buttonClicked(&wizard.getNextButton());
    // The close is already pending, so the query says no without asking; the wizard closes when
    // the task's end arrives.
    EXPECT_FALSE(wizard.queryClose());
    EXPECT_EQ(wizard.questions, Log{question});

    ASSERT_TRUE(pumpUntil([this] { return !host.closed.empty(); }));
    EXPECT_EQ(host.closed, std::vector<BaseDocumentView*>{&wizard});
    EXPECT_FALSE(wizard.isTaskRunning());
    // Every page heard the end before the wizard was closed, and nothing after it.
    pumpUntil([] { return false; }, 50);
    // Both clicks asked the Export page first, hence its two entries; what startTask had logged
    // was cleared before.
    const Log ended{"Export onNextPage", "Export onNextPage", "Start taskEnded", "Settings taskEnded",
                    "Export taskEnded"};
    EXPECT_EQ(pages.log, ended);
    EXPECT_EQ(host.closed.size(), 1u);
}

TEST_F(WizardTaskTest, DecliningKeepsTheTaskRunningAndTheWizardOpen)
{
    startTask();
    wizard.m_ok = false;
    EXPECT_FALSE(wizard.queryClose());
    EXPECT_EQ(wizard.questions, Log{question});
    EXPECT_FALSE(task->isCancelled());
    EXPECT_TRUE(wizard.isTaskRunning());

    // The task ending by itself later does not close the wizard.
    task->cancel();
    ASSERT_TRUE(pumpUntil([this] { return !wizard.isTaskRunning(); }));
    EXPECT_TRUE(host.closed.empty());
    // Declining leaves no pending close behind, and with the task gone the query passes although
    // m_ok is still false.
    EXPECT_TRUE(wizard.queryClose());
}

TEST_F(WizardTaskTest, PagesHearTheTaskStartAndEnd)
{
    startTask();
    // Pages are told in order, so an entry from Export at the end shows that the news reached the
    // last page.
    EXPECT_EQ(pages.log.back(), "Export taskStarted Cleaning");
    task->cancel();
    ASSERT_TRUE(pumpUntil([this] { return !wizard.isTaskRunning(); }));
    EXPECT_EQ(pages.log.back(), "Export taskEnded");
}
} // namespace wizardLeavingAndClosingTest
