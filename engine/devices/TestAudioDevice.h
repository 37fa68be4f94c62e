#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor::audio
{
/** Seconds from an arbitrary start; tests may hand in their own. */
using Clock = std::function<double()>;

inline double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** Processor time of the calling thread: what a callback costs, whatever else the machine runs. */
inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/** What a test device offers and how it is driven. */
struct TestDeviceConfig
{
    int inputs = 2;
    int outputs = 2;
    juce::Array<double> rates{44100.0, 48000.0};
    juce::Array<int> bufferSizes{128, 256, 512, 1024, 2048, 4096};
    int defaultBufferSize = 512;
    /** Stepped: the test calls step(); paced: a thread calls the callback at the device's rate. */
    bool paced = false;
    /** A driver that finds no device at all. */
    bool noDevices = false;
    /** Fills n frames of each input channel; the frame counter says where the stream is. Silence
        when empty. */
    std::function<void(float* const* channels, int numChannels, int n, int64_t frame)> input;
    /** Times each callback; pacing always follows the steady clock. */
    Clock clock = steadySeconds;
    /** Callbacks that keep the processor and take longer than this on the clock are counted as
        slow. */
    double slowCallback = 0.001;
};

/** An audio device without hardware, for the tests and for running the application without a
    sound card. Input comes from a generator, output is captured. */
class TestAudioDevice : public juce::AudioIODevice
{
public:
    /** Fills n frames of each input channel; the frame counter says where the stream is. */
    using InputGenerator = std::function<void(float* const* channels, int numChannels, int n, int64_t frame)>;

    TestAudioDevice(const juce::String& name, TestDeviceConfig config, const juce::String& typeName = "Test")
        : juce::AudioIODevice(name, typeName), m_config(std::move(config)), m_generator(m_config.input)
    {
    }
    ~TestAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return names("out", m_config.outputs); }
    juce::StringArray getInputChannelNames() override { return names("in", m_config.inputs); }
    juce::Array<double> getAvailableSampleRates() override { return m_config.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return m_config.bufferSizes; }
    int getDefaultBufferSize() override { return m_config.defaultBufferSize; }

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                      int bufferSize) override
    {
        close();
        m_activeInputs = inputChannels;
        m_activeInputs.setRange(m_config.inputs, std::max(0, m_activeInputs.getHighestBit() + 1 - m_config.inputs),
                                false);
        m_activeOutputs = outputChannels;
        m_activeOutputs.setRange(m_config.outputs, std::max(0, m_activeOutputs.getHighestBit() + 1 - m_config.outputs),
                                 false);
        m_rate = sampleRate > 0.0 ? sampleRate : m_config.rates[0];
        m_bufferSize = bufferSize > 0 ? bufferSize : m_config.defaultBufferSize;
        m_inputs.assign(static_cast<size_t>(m_activeInputs.countNumberOfSetBits()), std::vector<float>(65536));
        m_outputs.assign(static_cast<size_t>(m_activeOutputs.countNumberOfSetBits()), std::vector<float>(65536));
        m_open = true;
        ++m_openCount;
        return {};
    }

    void close() override
    {
        stop();
        m_open = false;
    }
    bool isOpen() override { return m_open; }

    void start(juce::AudioIODeviceCallback* callback) override
    {
        if (!m_open || callback == nullptr)
            return;
        stop();
        callback->audioDeviceAboutToStart(this);
        {
            std::lock_guard<std::mutex> lock(m_callbackLock);
            m_callback = callback;
        }
        if (m_config.paced)
        {
            m_running = true;
            m_thread = std::thread([this] { pace(); });
        }
    }

    void stop() override
    {
        if (m_thread.joinable())
        {
            m_running = false;
            m_thread.join();
        }
        juce::AudioIODeviceCallback* callback = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_callbackLock);
            callback = std::exchange(m_callback, nullptr);
        }
        if (callback != nullptr)
            callback->audioDeviceStopped();
    }

    bool isPlaying() override { return m_callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return m_bufferSize; }
    double getCurrentSampleRate() override { return m_rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return m_activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return m_activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** One callback of n frames (the buffer size by default); false when the device is not
        running. The output is appended to the capture while capturing. */
    bool step(int n = 0)
    {
        if (n <= 0)
            n = m_bufferSize;
        std::lock_guard<std::mutex> lock(m_callbackLock);
        if (m_callback == nullptr)
            return false;
        float* in[64];
        float* out[64];
        const int ins = static_cast<int>(m_inputs.size());
        const int outs = static_cast<int>(m_outputs.size());
        for (int c = 0; c < ins; ++c)
            in[c] = m_inputs[static_cast<size_t>(c)].data();
        for (int c = 0; c < outs; ++c)
        {
            out[c] = m_outputs[static_cast<size_t>(c)].data();
            std::fill(out[c], out[c] + n, 0.5f); // whatever the driver left there
        }
        if (ins > 0)
        {
            if (m_generator)
                m_generator(in, ins, n, m_frame);
            else
                for (int c = 0; c < ins; ++c)
                    std::fill(in[c], in[c] + n, 0.0f);
        }
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        const double started = m_config.clock();
        if (m_hook)
            m_hook(true);
        m_callback->audioDeviceIOCallbackWithContext(const_cast<const float* const*>(in), ins, out, outs, n, {});
        if (m_hook)
            m_hook(false);
        const double took = m_config.clock() - started;
        getrusage(RUSAGE_THREAD, &after);
        // A callback that gave up the processor waited for something; one that was only
        // preempted by a busy machine says nothing about its own cost.
        if (after.ru_nvcsw != before.ru_nvcsw)
            ++m_blockingCallbacks;
        // A preempted callback's processor time may take in time the machine gave to others
        // (a virtual machine's clock does), so only one that kept the processor is timed.
        if (after.ru_nivcsw != before.ru_nivcsw)
        {
            ++m_preemptedCallbacks;
        }
        else
        {
            m_longestCallback = std::max(m_longestCallback.load(), took);
            if (took > m_config.slowCallback)
                ++m_slowCallbacks;
        }
        m_frame += n;
        ++m_callbacks;
        if (m_capturing)
            for (int c = 0; c < outs && c < static_cast<int>(m_capture.size()); ++c)
                m_capture[static_cast<size_t>(c)].insert(m_capture[static_cast<size_t>(c)].end(), out[c], out[c] + n);
        return true;
    }

    /** Frames delivered since the device was made. */
    int64_t getFrame() const { return m_frame; }

    /** Stepped mode only: a paced device takes its generator from the configuration. */
    void setInputGenerator(InputGenerator generator) { m_generator = std::move(generator); }
    /** Called with true right before and false right after every callback, on its thread. */
    void setCallbackHook(std::function<void(bool)> hook) { m_hook = std::move(hook); }
    void startCapture()
    {
        // A paced device's thread appends under this lock.
        std::lock_guard<std::mutex> lock(m_callbackLock);
        m_capture.assign(m_outputs.size(), {});
        m_capturing = true;
    }
    const std::vector<std::vector<float>>& getCapture() const { return m_capture; }
    const float* getLastOutput(int channel) const { return m_outputs[static_cast<size_t>(channel)].data(); }
    /** The longest callback that was not preempted, in the clock's seconds. */
    double getLongestCallback() const { return m_longestCallback.load(); }
    /** Callbacks during which the audio thread gave up the processor (waited). */
    int64_t getBlockingCallbacks() const { return m_blockingCallbacks.load(); }
    int64_t getPreemptedCallbacks() const { return m_preemptedCallbacks.load(); }
    /** Callbacks that were not preempted and took longer than the configured bound. */
    int64_t getSlowCallbacks() const { return m_slowCallbacks.load(); }
    int64_t getCallbackCount() const { return m_callbacks.load(); }
    int getOpenCount() const { return m_openCount; }

private:
    static juce::StringArray names(const juce::String& prefix, int n)
    {
        juce::StringArray result;
        for (int i = 0; i < n; ++i)
            result.add(prefix + " " + juce::String(i + 1));
        return result;
    }

    void pace()
    {
        const double period = m_bufferSize / m_rate;
        double next = steadySeconds();
        while (m_running)
        {
            next += period;
            step();
            const double wait = next - steadySeconds();
            if (wait > 0.0)
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    }

    TestDeviceConfig m_config;
    juce::BigInteger m_activeInputs, m_activeOutputs;
    double m_rate = 0.0;
    int m_bufferSize = 0;
    bool m_open = false;
    int m_openCount = 0;
    std::vector<std::vector<float>> m_inputs, m_outputs;
    std::mutex m_callbackLock;
    juce::AudioIODeviceCallback* m_callback = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    InputGenerator m_generator;
    std::function<void(bool)> m_hook;
    int64_t m_frame = 0;
    std::atomic<int64_t> m_callbacks{0};
    std::atomic<double> m_longestCallback{0.0};
    std::atomic<int64_t> m_blockingCallbacks{0};
    std::atomic<int64_t> m_preemptedCallbacks{0};
    std::atomic<int64_t> m_slowCallbacks{0};
    bool m_capturing = false;
    std::vector<std::vector<float>> m_capture;
};

/** The device type that offers one test device; the device manager owns what it creates. */
class TestAudioDeviceType : public juce::AudioIODeviceType
{
public:
    explicit TestAudioDeviceType(TestDeviceConfig config) : juce::AudioIODeviceType("Test"), m_config(std::move(config))
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override
    {
        return m_config.noDevices ? juce::StringArray() : juce::StringArray("Test device");
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String& inputName) override
    {
        if (m_config.noDevices || (outputName != "Test device" && inputName != "Test device"))
            return nullptr;
        ++m_created;
        return new TestAudioDevice("Test device", m_config);
    }

    /** How many devices were opened so far. */
    int getCreatedCount() const { return m_created; }

private:
    TestDeviceConfig m_config;
    int m_created = 0;
};
} // namespace velmor::audio
