/*
 * Connects the framework's start, quit and end callbacks to one session. At the start, crash
 * reporting and the desktop hook are set up before the session is built; at the end, the session
 * goes before the hook is taken away. A close request passes through systemRequestedQuit, where
 * the document can refuse it, while the measurement run calls quit directly.
 */
#include "app/ZelvaneApplication.h"

#include "app/ApplicationSession.h"
#include "app/crash/CrashReporting.h"
#include "app/window/MainWindow.h"
#include "app/window/StrandedXEvents.h"
#include "app/window/WindowDesktop.h"
#include "core/localization/TranslatedText.h"
#include "gui/themes/DarkTheme.h"
#include "wizard/CleaningWizard.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>

using velmor::audio::EngineDesktop;

using velmor::translatedText;

using velmor::ui::DarkTheme;

namespace velmor::app
{

using namespace velmor::wizard;

ZelvaneApplication::ZelvaneApplication()
{
    m_theme = std::make_unique<DarkTheme>();
    juce::LookAndFeel::setDefaultLookAndFeel(m_theme.get());
}

ZelvaneApplication::~ZelvaneApplication()
{
    m_strandedEvents.reset();
    m_session.reset();
    m_tooltips.reset();
    // The framework keeps the default look as a bare pointer, so it is cleared before the m_theme
    // member is destroyed, and after the session and the tooltip window that may draw with it are
    // gone.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

const juce::String ZelvaneApplication::getApplicationName()
{
    return ApplicationSession::applicationName;
}

const juce::String ZelvaneApplication::getApplicationVersion()
{
    return ApplicationSession::applicationVersion;
}

void ZelvaneApplication::initialise(const juce::String& commandLine)
{
    CrashReporting::install(ApplicationSession::applicationVersion);
    m_strandedEvents = std::make_unique<StrandedXEvents>();
    EngineDesktop::replace(std::make_shared<WindowDesktop>());
    m_tooltips = std::make_unique<juce::TooltipWindow>(nullptr, 700);
    ApplicationSession::Options options;
    options.quit = []
    {
        if (auto* application = juce::JUCEApplication::getInstance())
            application->systemRequestedQuit();
    };
    // With no callback passed, the box blocks until it is answered, so the session gets its yes or
    // no as the return value.
    options.removeLeftoverAudio = [](const juce::String& question)
    {
        return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon,
                                                  translatedText("Temporary audio left behind"), question,
                                                  translatedText("Remove"), translatedText("Keep"), nullptr);
    };
    m_session = std::make_unique<ApplicationSession>(std::move(options));
    CrashReporting::updateFacts(ApplicationSession::applicationVersion);
    CrashReporting::offerLeftReport();
    if (commandLine.contains("--quit-after-first-frame"))
        m_session->getMainWindow()->onFirstFrame = []
        {
            std::printf("first frame after %.0f ms\n", secondsSinceProcessStart() * 1000.0);
            std::fflush(stdout);
            // A measurement run: nothing to ask the user about.
            quit();
        };
}

void ZelvaneApplication::shutdown()
{
    // Settings that could not be saved turn into exit status 1, which a calling script can test.
    if (m_session != nullptr && !m_session->shutdown())
        setApplicationReturnValue(1);
    m_session.reset();
    EngineDesktop::replace(nullptr);
}

void ZelvaneApplication::systemRequestedQuit()
{
    // The document may keep the program running.
    if (m_session != nullptr && !m_session->mayQuit())
        return;
    quit();
}

double ZelvaneApplication::secondsSinceProcessStart()
{
    // Field 22 of /proc/self/stat: the start in clock ticks since boot.
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name in field 2 is in parentheses and may itself contain spaces or ')', so
    // splitting begins after the last ')'. Skipping it and the space makes field 3 the first one
    // read.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Twenty reads, for 3 to 22, leave the start time in field.
    for (int i = 3; i <= 22 && fields >> field; ++i)
    {
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // At 100 ticks per second, 12345 ticks mean a start 123.45 s after boot; with the boot clock
    // at 125.00 s the result is 1.55 s.
    const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9 - started;
}

} // namespace velmor::app
