/*
 * Registers ALSA, if the framework can create it, and then the engine's own JACK driver with the
 * device manager.
 */
#include "engine/devices/EngineDeviceManager.h"

#include "engine/devices/JackAudioDevice.h"

namespace velmor::audio
{
void EngineDeviceManager::createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.add(alsa);
    types.add(new JackAudioDeviceType());
}
} // namespace velmor::audio
