#include "gui/widgets/ProgressStatusBar.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/themes/FontAwesome.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui
{

namespace
{

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

/** Has the bar lay itself out again whenever its text changes, however it was set. */
class StatusLabel : public juce::Label
{
public:
    using juce::Label::Label;

protected:
    void textWasChanged() override
    {
        if (auto* bar = getParentComponent())
            bar->resized();
    }
};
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
                m_bar.taskEnded(translatedText("Done"));
            });
    }
    void taskFailed(velmor::BaseTask*, const std::string& message) override
    {
        callAsync([this, message]
                  { m_bar.taskEnded(message.empty() ? translatedText("Cancelled") : fromUtf8(message)); });
    }

private:
    ProgressStatusBar& m_bar;
    std::shared_ptr<velmor::BaseTask> m_task;
};

ProgressStatusBar::ProgressStatusBar()
{
    m_statusTextLabel = std::make_unique<StatusLabel>("statusTextLabel", translatedText("Ready"));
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
    // The text comes first: in a narrow bar the progress bar gives up its width to it, down to
    // a short bar that still shows the progress.
    const int right = width - 56;
    auto& label = *m_statusTextLabel;
    auto& lf = label.getLookAndFeel();
    const int wanted = juce::roundToInt(std::ceil(lf.getLabelFont(label).getStringWidthFloat(label.getText()))) +
                       lf.getLabelBorderSize(label).getLeftAndRight() + 2;
    const int shortest = std::min(48, std::max(0, right - 8) / 2);
    const int bar = std::max(shortest, std::min(200, right - 8 - wanted));
    m_statusTextLabel->setBounds(8, 0, std::max(0, right - bar - 8), 24);
    m_progressBar->setBounds(right - bar, 4, bar, 16);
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

} // namespace velmor::ui
