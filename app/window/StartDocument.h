#pragma once

#include "gui/wizard/Wizard.h"

/** The main window's document until the cleaning wizard takes its place: the wizard frame with a
    page that greets the user and says when there is no audio device. */
class StartDocument : public Wizard
{
public:
    explicit StartDocument(bool audioAvailable);
    ~StartDocument() override;

    /** The line the page shows about the audio device; empty when a device is there. */
    juce::String getAudioStatus() const;
};
