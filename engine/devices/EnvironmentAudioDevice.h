#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace velmor::audio
{

/** Chooses the audio driver from the environment, so that the application can run end to end
    without a sound card. ZELVANE_AUDIO_DEVICE:
    - "test": the only driver is a paced test device; its input plays the WAV file named by
      ZELVANE_TEST_DEVICE_INPUT (looped; silence without one) and what it plays is written to the
      WAV file named by ZELVANE_TEST_DEVICE_OUTPUT when the device closes;
    - "none": the only driver finds no device;
    - any other value names one of the manager's drivers ("ALSA", "JACK"), made the current one.
    Call before the device manager is first used. Returns a line for the log: what was chosen and
    why a choice failed; empty when the variable is not set. */
juce::String selectAudioDriverFromEnvironment(juce::AudioDeviceManager& manager);

} // namespace velmor::audio
