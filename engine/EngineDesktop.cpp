#include "engine/EngineDesktop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <mutex>

namespace
{
class DefaultDesktop : public EngineDesktop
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
        juce::MessageManager::callAsync(
            [title, message]
            {
                // Without a display an alert window has no screen to sit on.
                if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
                {
                    log(title, message);
                    return;
                }
                juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
            });
    }

    void setScreenSaverEnabled(bool enabled) override
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        juce::MessageManager::callAsync(
            [enabled]
            {
                if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
                    juce::Desktop::setScreenSaverEnabled(enabled);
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

std::shared_ptr<EngineDesktop>& service()
{
    static std::shared_ptr<EngineDesktop> instance = std::make_shared<DefaultDesktop>();
    return instance;
}
} // namespace

std::shared_ptr<EngineDesktop> EngineDesktop::current()
{
    std::lock_guard<std::mutex> lock(serviceLock());
    return service();
}

std::shared_ptr<EngineDesktop> EngineDesktop::replace(std::shared_ptr<EngineDesktop> replacement)
{
    std::lock_guard<std::mutex> lock(serviceLock());
    auto old = service();
    service() = replacement != nullptr ? std::move(replacement) : std::make_shared<DefaultDesktop>();
    return old;
}
