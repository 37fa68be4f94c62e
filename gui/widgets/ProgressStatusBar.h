#pragma once

#include "core/tasks/AsyncNotifications.h"
#include "core/tasks/BaseTask.h"
#include "core/types/ListenerList.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::ui
{

/** An 800 × 32 strip with a status text, a progress bar and a cancel button. Given a task, it
    shows the task's title, status and progress as reported and ends with the task's outcome;
    its cancel button then cancels the task. Owners may also drive the label and progress
    themselves. */
class ProgressStatusBar : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void cancelButtonClicked(ProgressStatusBar* bar) = 0;
    };

    ProgressStatusBar();
    ~ProgressStatusBar() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Follows the task from now on (the previous one is no longer followed). Call before the
        task is queued, so that its start is seen. */
    void showTask(std::shared_ptr<velmor::BaseTask> task);
    /** The followed task until it ends, else null. */
    velmor::BaseTask* getTask() const { return m_task.get(); }

    /** From 0 to 1; the progress bar reads it on its own timer. */
    void setProgress(double progress) { m_progress = progress; }
    double getProgress() const { return m_progress; }

    juce::Label& getStatusLabel() { return *m_statusTextLabel; }
    juce::ProgressBar& getProgressBar() { return *m_progressBar; }
    IconButton& getCancelButton() { return *m_cancelButton; }

    void resized() override;
    void buttonClicked(juce::Button* button) override;

private:
    class TaskFollower;

    void showStatus(const juce::String& text);
    void taskEnded(const juce::String& text);

    double m_progress = 0.0;
    velmor::ListenerList<Listener> m_listeners;
    std::unique_ptr<juce::Label> m_statusTextLabel;
    std::unique_ptr<juce::ProgressBar> m_progressBar;
    std::unique_ptr<IconButton> m_cancelButton;
    std::shared_ptr<velmor::BaseTask> m_task;
    std::unique_ptr<TaskFollower> m_follower;
};

} // namespace velmor::ui
