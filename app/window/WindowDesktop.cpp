/*
 * Turns the engine's desktop requests into JUCE calls on the message thread: both methods post a
 * lambda that holds its own copies of the arguments, and return without waiting for it. Whether a
 * display exists is asked inside the lambda, when it runs, not by the caller.
 */
#include "app/window/WindowDesktop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void logWarning(const juce::String& title, const juce::String& message)
{
    std::cerr << title << ": " << message << std::endl;
}
} // namespace

namespace velmor::app
{

void WindowDesktop::showWarning(const juce::String& title, const juce::String& message)
{
    // Posted: the engine reports from its own threads, and a window needs the message thread.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        // With no message manager there is no queue to post to, so the calling thread writes the
        // text itself.
        logWarning(title, message);
        return;
    }
    juce::MessageManager::callAsync(
        [title, message]
        {
            if (!hasDisplay())
                logWarning(title, message);
            else
                juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
        });
}

void WindowDesktop::setScreenSaverEnabled(bool enabled)
{
    // Without a message manager the request is dropped, not kept for later.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    juce::MessageManager::callAsync(
        [enabled]
        {
            if (hasDisplay())
                juce::Desktop::setScreenSaverEnabled(enabled);
        });
}

} // namespace velmor::app
