#pragma once

// A cleaning wizard whose questions are answered from a script, a page that notes the task
// hooks, and a task that reports what it is told to.

#include "core/tasks/BaseTask.h"
#include "gui/wizard/WizardPage.h"
#include "wizard/CleaningWizard.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace velmor::wizard;

namespace zelvane::test
{
class ScriptedWizard : public CleaningWizard
{
public:
    using CleaningWizard::CleaningWizard;
    ScriptedWizard() : CleaningWizard(Services{nullptr, nullptr, nullptr, nullptr, nullptr, "Zelvane"}) {}
    /** A clip task may still be reporting when a test ends early: it must not reach the wizard
        while this part of it is being destroyed. */
    ~ScriptedWizard() override { m_clip->removeListener(this); }

    bool askCloseWithoutExport(const juce::String& title, const juce::String& message) override
    {
        questions.push_back((title + " | " + message).toStdString());
        return answerYes;
    }
    bool askOkCancel(const juce::String& title, const juce::String& message) override
    {
        questions.push_back((title + " | " + message).toStdString());
        return answerCancelTask;
    }
    void showTaskFailure(const juce::String& title, const juce::String& message) override
    {
        alerts.push_back((title + " | " + message).toStdString());
    }

    bool answerYes = false;
    bool answerCancelTask = false;
    std::vector<std::string> questions;
    std::vector<std::string> alerts;
};

/** Notes every task hook it gets; reachable from nowhere, so it never becomes current. */
class HookPage : public velmor::wizard::WizardPage
{
public:
    explicit HookPage(velmor::wizard::Wizard* wizard) : velmor::wizard::WizardPage(wizard, 0x7f) { m_pageId = 0x7f; }
    void taskStarted(const juce::String& text) override { hooks.push_back("started " + text.toStdString()); }
    void taskProgressChanged(const juce::String& text, float percent) override
    {
        hooks.push_back("progress " + text.toStdString() + " " + std::to_string(static_cast<int>(percent)));
    }
    void taskEnded() override { hooks.push_back("ended"); }
    std::vector<std::string> hooks;
};

/** Reports its start, then runs until it is cancelled. */
class TaskUntilCancelled : public velmor::BaseTask
{
public:
    void run() override
    {
        notifyTaskStarted("waiting");
        while (!isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        notifyTaskCancelled();
    }
};

/** Reports a start, the given progress steps and then a completion or a failure. */
class ScriptedTask : public velmor::BaseTask
{
public:
    ScriptedTask(std::string title, std::vector<float> steps, std::string failure = {}, bool fail = false)
        : m_title(std::move(title)), m_steps(std::move(steps)), m_failure(std::move(failure)), m_fail(fail)
    {
    }
    void run() override
    {
        notifyTaskStarted(m_title);
        for (const auto step : m_steps)
            notifyTaskStatusUpdate(m_title + " step", step);
        if (m_fail)
            notifyTaskFailed(m_failure);
        else
            notifyTaskCompleted();
    }

private:
    std::string m_title;
    std::vector<float> m_steps;
    std::string m_failure;
    bool m_fail;
};
} // namespace zelvane::test
