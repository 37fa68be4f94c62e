#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace velmor::audio
{

/** What the engine asks of the desktop: warnings to the user and the screen saver. The default
    writes warnings to the standard error stream and leaves the screen saver alone; the program
    puts one with windows in place (app/window/WindowDesktop), tests their own. */
class EngineDesktop
{
public:
    virtual ~EngineDesktop() = default;
    /** May be called on any thread. */
    virtual void showWarning(const juce::String& title, const juce::String& message) = 0;
    /** Off while a recording is armed, so that the machine does not go to sleep mid-take. */
    virtual void setScreenSaverEnabled(bool enabled) = 0;

    /** The service in use now. */
    static std::shared_ptr<EngineDesktop> current();
    /** Puts service in place (none: the default again); returns the one it replaces. */
    static std::shared_ptr<EngineDesktop> replace(std::shared_ptr<EngineDesktop> service);
};

} // namespace velmor::audio
