#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace velmor::audio
{
/** The JACK driver: one client of the running server (never started by us), whose ports are
    connected to another client's ports as the chosen device channels.

    The JACK library calls its notification callbacks on a thread that it cancels
    asynchronously when the client closes, whatever that thread is doing. So those callbacks
    only set flags: a connection change and a server shutdown are carried out on the message
    thread, and nothing that locks, allocates or posts runs on the notification thread. */
class JackAudioDeviceType : public juce::AudioIODeviceType
{
public:
    /** clientName: the name the device's client registers (its ports are clientName:in_1, ...). */
    explicit JackAudioDeviceType(const juce::String& clientName = "Zelvane");

    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

    const juce::String& getClientName() const { return m_clientName; }
    /** The JACK library's own messages, oldest first (the latest 64), which it would otherwise
        print on the standard error stream. */
    static juce::StringArray getLibraryLog();

private:
    juce::String m_clientName;
    bool m_saidNoServer = false;
    juce::StringArray m_inputNames, m_outputNames;
};
} // namespace velmor::audio
