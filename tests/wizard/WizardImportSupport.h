#pragma once

// A wizard with the application's file formats whose import alerts are noted, and waits on the
// message loop.

#include "files/codec/MediaFileFormatManager.h"
#include "model/clip/AudioClip.h"
#include "tests/support/WaitBound.h"
#include "tests/wizard/WizardTestSupport.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

using namespace velmor::wizard;

namespace zelvane::test
{
inline velmor::files::MediaFileFormatManager& applicationFormats()
{
    static velmor::files::MediaFileFormatManager formats = []
    {
        velmor::files::MediaFileFormatManager made;
        made.registerDefaultFileFormats();
        return made;
    }();
    return formats;
}

class ImportWizard : public ScriptedWizard
{
public:
    ImportWizard() : ScriptedWizard(Services{&applicationFormats(), nullptr, nullptr, nullptr, nullptr, "Zelvane"}) {}

    void showImportFailures(const juce::String& title, const juce::String& message) override
    {
        importAlerts.push_back((title + " | " + message).toStdString());
    }
    std::vector<std::string> importAlerts;
};

/** Runs the message loop until the condition holds or the time is up (longer in a sanitizer
    build); the condition's value. */
inline bool runUntil(const std::function<bool()>& condition, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(waitBound(milliseconds));
    while (!condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return condition();
}

/** Waits for the clip's tasks to end and delivers their notifications, until none is left: a
    delivered completion may start the next task (an import's end starts the noise analysis). */
inline bool finishClipTasks(CleaningWizard& wizard, int milliseconds = 60000)
{
    const auto idle = [&] { return wizard.m_clip->getNumOfRunningTasks() == 0; };
    for (int round = 0; round < 100; ++round)
    {
        if (!runUntil(idle, milliseconds))
            return false;
        wizard.deliverTaskNotifications();
        if (idle())
            return true;
    }
    return false;
}
} // namespace zelvane::test
