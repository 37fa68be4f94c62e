// The program's desktop for the engine: a warning the engine raises on one of its threads is shown
// to the user as an alert window on the message thread.
#include "app/window/WindowDesktop.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/WaitBound.h"

#include <gtest/gtest.h>

#include <thread>

using velmor::app::WindowDesktop;

namespace windowDesktopTest
{
namespace
{
juce::AlertWindow* findAlert(const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            if (alert->getName() == title)
                return alert;
    return nullptr;
}
} // namespace

TEST(WindowDesktop, AWarningFromAnEngineThreadBecomesAnAlertWindow)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    WindowDesktop desktop;
    std::thread engineThread([&desktop] { desktop.showWarning("Device lost", "The output device went away."); });
    engineThread.join();
    EXPECT_EQ(findAlert("Device lost"), nullptr) << "shown before the message thread ran";

    juce::AlertWindow* alert = nullptr;
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(zelvane::test::waitBound(5000));
    while (alert == nullptr && juce::Time::getMillisecondCounter() < until)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        alert = findAlert("Device lost");
    }
    ASSERT_NE(alert, nullptr);
    alert->exitModalState(0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(findAlert("Device lost"), nullptr);
}
} // namespace windowDesktopTest
