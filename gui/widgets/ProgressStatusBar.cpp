#include "gui/widgets/ProgressStatusBar.h"

#include "core/localization/Translator.h"
#include "gui/themes/FontAwesome.h"

namespace
{
juce::String translated(const char* text)
{
    return juce::String::fromUTF8(velmor::localization::translate(text).c_str());
}

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

/** Hears the task on its own thread and hands every report to the bar on the message thread;
    reports still pending when the bar goes are dropped with the follower. */
class ProgressStatusBar::TaskFollower : public velmor::BaseTask::Listener, private velmor::AsyncNotifications
{
public:
    TaskFollower(ProgressStatusBar& bar, std::shared_ptr<velmor::BaseTask> task) : m_bar(bar), m_task(std::move(task))
    {
        m_task->addListener(this);
    }
    ~TaskFollower() override { m_task->removeListener(this); }

    void taskStarted(velmor::BaseTask*, const std::string& title) override
    {
        callAsync([this, title] { m_bar.showStatus(fromUtf8(title)); });
    }
    void taskStatusUpdate(velmor::BaseTask*, const std::string& status, float percent) override
    {
        callAsync(
            [this, status, percent]
            {
                m_bar.setProgress(percent / 100.0);
                if (!status.empty())
                    m_bar.showStatus(fromUtf8(status));
            });
    }
    void taskCompleted(velmor::BaseTask*) override
    {
        callAsync(
            [this]
            {
                m_bar.setProgress(1.0);
                m_bar.taskEnded(translated("Done"));
            });
    }
    void taskFailed(velmor::BaseTask*, const std::string& message) override
    {
        callAsync([this, message] { m_bar.taskEnded(message.empty() ? translated("Cancelled") : fromUtf8(message)); });
    }

private:
    ProgressStatusBar& m_bar;
    std::shared_ptr<velmor::BaseTask> m_task;
};

ProgressStatusBar::ProgressStatusBar()
{
    m_statusTextLabel = std::make_unique<juce::Label>("statusTextLabel", translated("Ready"));
    addAndMakeVisible(*m_statusTextLabel);
    m_progressBar = std::make_unique<juce::ProgressBar>(m_progress);
    addAndMakeVisible(*m_progressBar);
    m_cancelButton = std::make_unique<IconButton>("cancelButton", juce::String());
    m_cancelButton->setIconText(juce::String(FontAwesomeIcons::STOP));
    addAndMakeVisible(*m_cancelButton);
    m_cancelButton->addListener(this);
    setSize(800, 32);
}

ProgressStatusBar::~ProgressStatusBar()
{
    m_follower.reset();
    m_cancelButton->removeListener(this);
}

void ProgressStatusBar::addListener(Listener* listener)
{
    m_listeners.add(listener);
}

void ProgressStatusBar::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

void ProgressStatusBar::showTask(std::shared_ptr<velmor::BaseTask> task)
{
    m_follower.reset();
    m_task = std::move(task);
    m_progress = 0.0;
    if (m_task != nullptr)
        m_follower = std::make_unique<TaskFollower>(*this, m_task);
}

void ProgressStatusBar::resized()
{
    const int width = getWidth();
    m_statusTextLabel->setBounds(8, 0, width - 264, 24);
    m_progressBar->setBounds(width - 256, 4, 200, 16);
    m_cancelButton->setBounds(width - 44, 0, 32, 24);
}

void ProgressStatusBar::buttonClicked(juce::Button* button)
{
    if (button != m_cancelButton.get())
        return;
    const auto listeners = m_listeners.getListeners();
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        if (m_listeners.contains(*it))
            (*it)->cancelButtonClicked(this);
    // The task sees the request at its next check and then reports itself cancelled.
    if (m_task != nullptr)
        m_task->cancel();
}

void ProgressStatusBar::showStatus(const juce::String& text)
{
    m_statusTextLabel->setText(text, juce::dontSendNotification);
}

void ProgressStatusBar::taskEnded(const juce::String& text)
{
    showStatus(text);
    m_task.reset();
}
