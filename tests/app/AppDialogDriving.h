#pragma once

// Driving the application's dialogs as a user does, for the app tests: actions run from the
// message loop (so also inside the modal loops of dialogs and questions), finders for windows on
// the desktop, and a fixture with a running session.

#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "gui/widgets/FloatingDesktopWindow.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/support/TestFolders.h"
#include "wizard/CleaningWizard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace velmor::wizard;

namespace zelvane::test::app
{
/** Runs an action once a component that the finder returns is showing; polled from the message
    loop, so it also acts inside the modal loops of dialogs and questions. */
class WhenShown : private juce::Timer
{
public:
    WhenShown(std::function<juce::Component*()> find, std::function<void(juce::Component&)> act)
        : m_find(std::move(find)), m_act(std::move(act))
    {
        startTimer(20);
    }
    ~WhenShown() override { stopTimer(); }
    bool happened() const { return m_happened; }

private:
    void timerCallback() override
    {
        auto* found = m_find();
        if (found == nullptr || !found->isShowing())
            return;
        stopTimer();
        m_happened = true;
        m_act(*found);
    }

    std::function<juce::Component*()> m_find;
    std::function<void(juce::Component&)> m_act;
    bool m_happened = false;
};

/** Steps done one after another as their components show up; each action only sends input
    (it never runs the message loop itself), so the steps can walk nested modal loops. */
class Script : private juce::Timer
{
public:
    using Find = std::function<juce::Component*()>;
    using Act = std::function<void(juce::Component&)>;

    Script& then(Find find, Act act)
    {
        m_steps.push_back({std::move(find), std::move(act)});
        if (!isTimerRunning())
            startTimer(20);
        return *this;
    }
    ~Script() override { stopTimer(); }
    /** How many steps were done. */
    size_t done() const { return m_done; }
    bool finished() const { return m_done == m_steps.size(); }

private:
    void timerCallback() override
    {
        if (m_done >= m_steps.size())
            return stopTimer();
        auto* found = m_steps[m_done].first();
        if (found == nullptr || !found->isShowing())
            return;
        ++m_done;
        m_steps[m_done - 1].second(*found);
    }

    std::vector<std::pair<Find, Act>> m_steps;
    size_t m_done = 0;
};

/** Ends a modal loop that nothing in the test ends, so that a fault fails instead of hanging. */
class ModalWatchdog : private juce::Timer
{
public:
    ModalWatchdog() { startTimer(500); }
    ~ModalWatchdog() override { stopTimer(); }

private:
    void timerCallback() override
    {
        auto* modal = juce::Component::getCurrentlyModalComponent();
        if (modal == nullptr || dynamic_cast<juce::PopupMenu::CustomComponent*>(modal) != nullptr)
        {
            m_ticks = 0;
            return;
        }
        if (++m_ticks < 16)
            return;
        ADD_FAILURE() << "a modal loop was left open: " << modal->getName();
        m_ticks = 0;
        modal->exitModalState(0);
    }
    int m_ticks = 0;
};

template <typename T> T* onDesktop(const std::function<bool(T&)>& wanted = {})
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = dynamic_cast<T*>(desktop.getComponent(i));
            c != nullptr && c->isShowing() && (!wanted || wanted(*c)))
            return c;
    return nullptr;
}

inline juce::AlertWindow* alertTitled(const juce::String& title)
{
    return onDesktop<juce::AlertWindow>([&](juce::AlertWindow& w) { return w.getName() == title; });
}

inline juce::Button* buttonWithText(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

/** Clicks the alert's button with the text. */
inline std::function<void(juce::Component&)> answer(const juce::String& text)
{
    return [text](juce::Component& alert)
    {
        if (auto* button = buttonWithText(alert, text))
            clickOn(*button);
        else
            ADD_FAILURE() << "no button " << text;
    };
}

inline velmor::ui::FloatingDesktopWindow* floatingWindowNamed(const juce::String& name)
{
    return onDesktop<velmor::ui::FloatingDesktopWindow>([&](velmor::ui::FloatingDesktopWindow& w)
                                                        { return w.getName() == name; });
}

inline velmor::app::PanelDescription testPanel(const char* name, const char* show, const char* hide)
{
    velmor::app::PanelDescription description;
    description.dockName = name;
    description.title = name;
    description.showText = show;
    description.hideText = hide;
    description.create = [name](velmor::app::PanelContext&)
    { return std::make_unique<TestPanel>(name, name, 140, 200); };
    return description;
}

/** A session over a scratch home with one test panel, on the paced test device; its quit is the
    application's normal close, and help pages are recorded instead of opened. */
class AppDialogs : public ::testing::Test
{
protected:
    void SetUp() override { setenv("ZELVANE_AUDIO_DEVICE", "test", 1); }
    void TearDown() override
    {
        session.reset();
        unsetenv("ZELVANE_AUDIO_DEVICE");
    }

    juce::File settingsFile() const { return juce::File(home.child("config/Zelvane2.xml")); }

    /** A session over the scratch home; its quit is the application's normal close. */
    void start(const char* language = "en_GB.UTF-8")
    {
        session.reset();
        velmor::app::ApplicationSession::Options o;
        o.settingsFile = settingsFile();
        o.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
        o.panels.clear();
        o.panels.push_back(testPanel("Meter", "Show Level Meter", "Hide Level Meter"));
        o.report = [](const juce::String& message) { ADD_FAILURE() << message; };
        o.quit = [this]
        {
            ++quitRequests;
            if (session->mayQuit())
                ++quits;
        };
        o.getVariable = [language](const char* name) -> const char*
        { return std::string(name) == "LANG" ? language : nullptr; };
        session = std::make_unique<velmor::app::ApplicationSession>(std::move(o));
        auto& c = content();
        c.helpLauncher = [this](const juce::StringArray& arguments)
        {
            launched.push_back(arguments);
            return true;
        };
        session->getMainWindow()->toFront(true);
        // A menu closes at once while the program has not got the focus.
        pumpUntil([] { return juce::Process::isForegroundProcess(); });
        settle();
    }

    velmor::app::MainWindowContent& content() { return session->getMainWindow()->getContent(); }

    std::string storedText()
    {
        std::ifstream in(settingsFile().getFullPathName().toStdString());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ModalWatchdog watchdog;
    ScratchFolder home;
    std::unique_ptr<velmor::app::ApplicationSession> session;
    std::vector<juce::StringArray> launched;
    int quitRequests = 0;
    int quits = 0;
};

} // namespace zelvane::test::app
