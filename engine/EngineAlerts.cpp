/*
 * Delivers warnings through one replaceable, process-wide service. Callers fetch it with current
 * and call showWarning on it; the default posts the warning to the message thread, which opens a
 * window or falls back to the error stream. The shared pointer and its mutex are function-local
 * statics, built on first use, and both accessors take the lock before touching the pointer.
 */
#include "engine/EngineAlerts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <mutex>

namespace
{
class DesktopAlerts : public EngineAlerts
{
public:
    void showWarning(const juce::String& title, const juce::String& message) override
    {
        // Posted: the engine reports from its own threads, and a window needs the message thread.
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager == nullptr)
        {
            log(title, message);
            return;
        }
        // Title and message are captured by value, because the lambda runs after showWarning has
        // returned.
        juce::MessageManager::callAsync([title, message] {
            // Without a display an alert window has no screen to sit on.
            if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            {
                log(title, message);
                return;
            }
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
        });
    }

private:
    static void log(const juce::String& title, const juce::String& message)
    {
        std::cerr << title << ": " << message << std::endl;
    }
};

std::mutex& serviceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<EngineAlerts>& service()
{
    static std::shared_ptr<EngineAlerts> instance = std::make_shared<DesktopAlerts>();
    return instance;
}
} // namespace

std::shared_ptr<EngineAlerts> EngineAlerts::current()
{
    // The lock covers only the copying of the pointer; the caller's copy keeps the service alive
    // even if replace swaps it out meanwhile.
    std::lock_guard<std::mutex> lock(serviceLock());
    return service();
}

std::shared_ptr<EngineAlerts> EngineAlerts::replace(std::shared_ptr<EngineAlerts> replacement)
{
    std::lock_guard<std::mutex> lock(serviceLock());
    auto old = service();
    service() = replacement != nullptr ? std::move(replacement) : std::make_shared<DesktopAlerts>();
    return old;
}
