#pragma once

#include "engine/EngineDesktop.h"

namespace velmor::app
{

/** The engine's desktop in the program: a warning becomes an alert window and the screen saver
    follows the recording, both on the message thread. Without a display the warning goes to the
    standard error stream, as the engine's own default does. */
class WindowDesktop : public velmor::audio::EngineDesktop
{
public:
    void showWarning(const juce::String& title, const juce::String& message) override;
    void setScreenSaverEnabled(bool enabled) override;
};

} // namespace velmor::app
