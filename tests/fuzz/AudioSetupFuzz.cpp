// Reads the input as the stored audio setup (channel maps and device setup) and opens the test
// device with it. Whatever the text holds, the engine opens the device, keeps routes on channels
// the device has, and stores a setup that gives the same maps and device settings back.
#include "engine/AudioIO.h"
#include "engine/devices/EngineDeviceManager.h"
#include "tests/support/TestAudioDevice.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using velmor::audio::AudioIO;

namespace
{
using namespace zelvane::test;

struct Devices
{
    Devices()
    {
        auto deviceType = std::make_unique<TestAudioDeviceType>(TestDeviceConfig{});
        manager.addAudioDeviceType(std::move(deviceType));
        manager.setCurrentAudioDeviceType("Test", false);
    }
    velmor::audio::EngineDeviceManager manager;
};

juce::String storedText(const AudioIO& io)
{
    std::unique_ptr<juce::XmlElement> state(io.createStateXml());
    return state == nullptr ? juce::String() : state->toString();
}

juce::String reopen(const juce::String& stored)
{
    Devices devices;
    AudioIO io(devices.manager, AudioIO::Threads::manual, stored);
    io.m_showDeviceAlert = [](const juce::String&, const juce::String&) {};
    if (!io.initialize())
        std::abort(); // a stored setup does not open
    return storedText(io);
}

void checkRoutes(const velmor::PropertyContainer& map, int channels)
{
    for (const int id : map.getPropertyIds())
    {
        const int channel = map.getProperty<int>(id, -1);
        if (channel < -1 || channel >= channels)
            std::abort(); // a route past the device's channels
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    if (size > (1u << 16))
        return 0;
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    Devices devices;
    AudioIO io(devices.manager, AudioIO::Threads::manual, text);
    io.m_showDeviceAlert = [](const juce::String&, const juce::String&) {};
    if (!io.initialize())
        std::abort(); // the test device always opens
    checkRoutes(io.m_inputChannelMap, 2);
    checkRoutes(io.m_outputChannelMap, 2);
    // What is stored without a device setup gains the opened device's on the next start; from
    // then on the stored setup comes back as it was.
    const auto settled = reopen(storedText(io));
    if (reopen(settled) != settled)
        std::abort(); // the stored setup does not come back
    return 0;
}
