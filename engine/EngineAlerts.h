#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Where the engine's warnings to the user go. The default shows an alert window on the message
    thread when there is a display, and writes to the standard error stream otherwise; tests and
    headless runs put their own in place. */
class EngineAlerts
{
public:
    virtual ~EngineAlerts() = default;
    /** May be called on any thread. */
    virtual void showWarning(const juce::String& title, const juce::String& message) = 0;

    /** The service in use now. */
    static std::shared_ptr<EngineAlerts> current();
    /** Puts service in place (none: the default again); returns the one it replaces. */
    static std::shared_ptr<EngineAlerts> replace(std::shared_ptr<EngineAlerts> service);
};
