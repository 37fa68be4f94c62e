#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>

namespace velmor::app
{
class ApplicationSession;
class StrandedXEvents;
} // namespace velmor::app
namespace velmor::ui
{
class DarkTheme;
} // namespace velmor::ui

namespace velmor::app
{

/** The framework's application object: installs the dark look and the tooltip window, and runs
    one ApplicationSession from initialise to shutdown.

    "--quit-after-first-frame" prints the time from the process start to the main window's first
    frame and quits, for start-up measurements and smoke tests. */
class ZelvaneApplication : public juce::JUCEApplication
{
public:
    ZelvaneApplication();
    ~ZelvaneApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String&) override {}
    void systemRequestedQuit() override;

    ApplicationSession* getSession() const { return m_session.get(); }

    /** Seconds since this process started, from the system's process table. */
    static double secondsSinceProcessStart();

private:
    std::unique_ptr<velmor::ui::DarkTheme> m_theme;
    std::unique_ptr<juce::TooltipWindow> m_tooltips;
    std::unique_ptr<ApplicationSession> m_session;
    std::unique_ptr<StrandedXEvents> m_strandedEvents;
};

} // namespace velmor::app
