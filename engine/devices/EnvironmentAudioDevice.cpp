/*
 * Picks the audio driver that environment variables ask for. A test choice registers a device type
 * whose devices loop a WAV file as input and can write what they played to another WAV file on
 * closing; a driver name only switches the manager to a driver it already offers. The input file
 * is read whole into memory before the type is registered, and the devices made from that type
 * share the samples. The choice has to come first, because the manager creates its standard
 * drivers only while its list is empty.
 */
#include "engine/devices/EnvironmentAudioDevice.h"

#include "core/files/File.h"
#include "dsp/signal/Signal32.h"
#include "engine/devices/TestAudioDevice.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace velmor::audio
{

namespace
{
using velmor::audio::TestAudioDevice;
using velmor::audio::TestDeviceConfig;

juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

/** The whole input file, channel by channel; empty when it cannot be read. */
std::shared_ptr<std::vector<std::vector<float>>> readWav(const juce::String& path, double& rate, juce::String& log)
{
    velmor::files::WaveDecoder decoder;
    if (!decoder.openFile(velmor::files::File(path.toStdString())))
    {
        log << "; input " << path << " not read: " << juce::String(decoder.getError());
        return nullptr;
    }
    const auto format = decoder.getFormat();
    rate = format.getSampleRate();
    auto samples = std::make_shared<std::vector<std::vector<float>>>(static_cast<size_t>(format.getNumChannels()));
    velmor::audio::Signal32 block(format.getNumChannels(), 8192);
    for (;;)
    {
        // Each round appends n frames to every channel; a count of zero or less ends the loop, and
        // what was read up to then is returned.
        const int n = decoder.read(block);
        if (n <= 0)
            break;
        for (int c = 0; c < format.getNumChannels(); ++c)
            (*samples)[static_cast<size_t>(c)].insert((*samples)[static_cast<size_t>(c)].end(), block.getReadPointer(c),
                                                      block.getReadPointer(c) + n);
    }
    decoder.close();
    return samples;
}

/** A paced test device that writes what it played to a WAV file when it closes. */
class WavTestDevice : public TestAudioDevice
{
public:
    WavTestDevice(TestDeviceConfig config, juce::String outputPath)
        : TestAudioDevice("Test device", std::move(config)), m_outputPath(std::move(outputPath))
    {
    }
    // The base destructor can no longer reach this class's close, so without this call a device
    // destroyed while open would leave no output file.
    ~WavTestDevice() override { close(); }

    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate, int buffer) override
    {
        auto error = TestAudioDevice::open(inputs, outputs, rate, buffer);
        // Recording is requested only after a successful open and only when there is a file to
        // write it to.
        if (error.isEmpty() && m_outputPath.isNotEmpty())
            startCapture();
        return error;
    }

    void close() override
    {
        // Asked before the base class closes the device, because only a device that was open has
        // something to write.
        const bool wasOpen = isOpen();
        TestAudioDevice::close();
        if (wasOpen && m_outputPath.isNotEmpty())
            writeCapture();
    }

private:
    void writeCapture()
    {
        const auto& capture = getCapture();
        if (capture.empty())
            return;
        velmor::audio::AudioFormat format;
        format.createDefaultChannelMapping(static_cast<int>(capture.size()));
        format.setSampleRate(getCurrentSampleRate());
        velmor::files::WaveEncoder encoder;
        encoder.setProperty(4109, static_cast<int>(velmor::audio::NumberFormat::float32), false);
        if (!encoder.createFile(velmor::files::File(m_outputPath.toStdString()), format))
            return;
        // The first channel's length is used for all of them, so the channels must be equally
        // long. 150000 frames go out as blocks of 65536, 65536 and 18928.
        const int frames = static_cast<int>(capture[0].size());
        const int blockSize = 65536;
        for (int start = 0; start < frames; start += blockSize)
        {
            const int n = std::min(blockSize, frames - start);
            velmor::audio::Signal32 block(static_cast<int>(capture.size()), n);
            for (size_t c = 0; c < capture.size(); ++c)
                std::copy_n(capture[c].data() + start, n, block.getWritePointer(static_cast<int>(c)));
            encoder.write(block);
        }
        encoder.closeEncoder();
    }

    juce::String m_outputPath;
};

// Offers a single device for input and output alike, or none at all. Each device gets its own copy
// of the configuration, but the input function in it still refers to the same samples.
class EnvironmentTestDeviceType : public juce::AudioIODeviceType
{
public:
    EnvironmentTestDeviceType(TestDeviceConfig config, juce::String output, bool noDevices)
        : juce::AudioIODeviceType("Test"), m_config(std::move(config)), m_output(std::move(output)),
          m_noDevices(noDevices)
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override
    {
        return m_noDevices ? juce::StringArray() : juce::StringArray("Test device");
    }
    int getDefaultDeviceIndex(bool) const override { return m_noDevices ? -1 : 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String& inputName) override
    {
        // One matching name is enough, since the device serves both directions.
        if (m_noDevices || (outputName != "Test device" && inputName != "Test device"))
            return nullptr;
        return new WavTestDevice(m_config, m_output);
    }

private:
    TestDeviceConfig m_config;
    juce::String m_output;
    bool m_noDevices;
};
} // namespace

juce::String selectAudioDriverFromEnvironment(juce::AudioDeviceManager& manager)
{
    const auto choice = environment("ZELVANE_AUDIO_DEVICE");
    if (choice.isEmpty())
        return {};
    juce::String log = "Audio driver: " + choice;
    // These two words are matched exactly, including case; driver names further down are not, so
    // "jack" selects "JACK".
    if (choice == "test" || choice == "none")
    {
        TestDeviceConfig config;
        config.paced = true;
        const auto input = environment("ZELVANE_TEST_DEVICE_INPUT");
        if (input.isNotEmpty())
        {
            double rate = 0.0;
            // The emptiness checks protect the input function below, which takes remainders by the
            // channel count and by the length of the first channel; either being zero would be a
            // division by zero.
            if (auto samples = readWav(input, rate, log);
                samples != nullptr && !samples->empty() && !(*samples)[0].empty())
            {
                if (!config.rates.contains(rate))
                    config.rates.insert(0, rate);
                // The captured pointer keeps the samples alive as long as a copy of the
                // configuration exists. Channels and frames both wrap: a stereo file feeds four
                // inputs with its channels 0, 1, 0, 1, and in a file of 48000 frames a block
                // starting at frame 47990 is back at frame 0 for i = 10.
                config.input = [samples](float* const* channels, int numChannels, int n, int64_t frame)
                {
                    const auto length = static_cast<int64_t>((*samples)[0].size());
                    for (int c = 0; c < numChannels; ++c)
                    {
                        const auto& source = (*samples)[static_cast<size_t>(c) % samples->size()];
                        for (int i = 0; i < n; ++i)
                            channels[c][i] = source[static_cast<size_t>((frame + i) % length)];
                    }
                };
            }
        }
        manager.addAudioDeviceType(std::make_unique<EnvironmentTestDeviceType>(
            std::move(config), environment("ZELVANE_TEST_DEVICE_OUTPUT"), choice == "none"));
        manager.setCurrentAudioDeviceType("Test", false);
        return log;
    }
    // Asking for the list makes the manager create its standard drivers if it has none yet.
    const auto& types = manager.getAvailableDeviceTypes();
    for (auto* type : types)
        if (type->getTypeName().equalsIgnoreCase(choice))
        {
            manager.setCurrentAudioDeviceType(type->getTypeName(), false);
            return log;
        }
    return log + " is not available; the default driver is used";
}

} // namespace velmor::audio
