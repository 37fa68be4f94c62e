#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace velmor::audio
{
/** The framework's device manager with the engine's JACK driver in place of the framework's,
    whose notification callbacks are not safe against the JACK library cancelling their thread. */
class EngineDeviceManager : public juce::AudioDeviceManager
{
public:
    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override;
};
} // namespace velmor::audio
