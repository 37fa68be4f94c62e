#pragma once

#include "core/localization/Translator.h"
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "engine/AudioIO.h"
#include "engine/analyzers/AudioTap.h"
#include "engine/devices/EngineDeviceManager.h"
#include "tests/support/TestAudioDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvane::test
{
/** Marks every text it translates, so that a test sees which texts went through translation. */
struct MarkedTranslation
{
    MarkedTranslation()
    {
        velmor::localization::g_translator = [](const std::string& english) { return "<" + english + ">"; };
    }
    ~MarkedTranslation() { velmor::localization::g_translator = nullptr; }
};

/** Sample i of channel c: distinct everywhere, exact in float. */
inline float rampSample(int64_t i, int c)
{
    return static_cast<float>((i % 100000) + 1) * 1e-5f * (c == 0 ? 1.0f : -1.0f);
}

inline velmor::audio::AudioFormat formatOf(int channels, double rate)
{
    velmor::audio::AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(channels);
    format.updateSpeakerDescriptions();
    return format;
}

/** A seekable reader of the ramp; silence while paused; may take its time over each read. */
class RampReader : public velmor::audio::BaseAudioReader
{
public:
    RampReader(int channels, double rate, int64_t length, double secondsPerRead = 0.0)
        : m_secondsPerRead(secondsPerRead)
    {
        m_format = formatOf(channels, rate);
        m_length = length;
    }
    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override
    {
        m_position = position;
        return true;
    }
    int64_t getPosition() const override { return m_position; }
    int read(velmor::audio::Signal32& block) override
    {
        if (m_secondsPerRead > 0.0)
            std::this_thread::sleep_for(std::chrono::duration<double>(m_secondsPerRead));
        ++m_reads;
        const bool paused = m_paused.load();
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* data = block.getWritePointer(c);
            for (int i = 0; i < block.getNumSamples(); ++i)
                data[i] = paused || m_position + i >= m_length ? 0.0f : rampSample(m_position + i, c);
        }
        if (!paused)
            m_position += block.getNumSamples();
        return block.getNumSamples();
    }
    std::atomic<int> m_reads{0};

private:
    double m_secondsPerRead;
    int64_t m_position = 0;
};

/** Keeps every block it is given, in order. */
class CapturingWriter : public velmor::audio::BaseAudioWriter
{
public:
    int write(const velmor::audio::Signal32& block) override
    {
        const int inFlight = ++m_inFlight;
        std::this_thread::sleep_for(std::chrono::microseconds(m_microsecondsPerWrite));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mostInFlight = std::max(m_mostInFlight, inFlight);
        if (std::find(m_threads.begin(), m_threads.end(), std::this_thread::get_id()) == m_threads.end())
            m_threads.push_back(std::this_thread::get_id());
        --m_inFlight;
        m_blockSizes.push_back(block.getNumSamples());
        if (m_channels.size() < static_cast<size_t>(block.getNumChannels()))
            m_channels.resize(static_cast<size_t>(block.getNumChannels()));
        for (int c = 0; c < block.getNumChannels(); ++c)
            m_channels[static_cast<size_t>(c)].insert(m_channels[static_cast<size_t>(c)].end(), block.getReadPointer(c),
                                                      block.getReadPointer(c) + block.getNumSamples());
        return block.getNumSamples();
    }
    std::vector<int> blockSizes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blockSizes;
    }
    std::vector<float> channel(int c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return c < static_cast<int>(m_channels.size()) ? m_channels[static_cast<size_t>(c)] : std::vector<float>();
    }

    /** The threads that wrote, in order of their first write. */
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    /** The most writes that were under way at once. */
    int mostInFlight()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mostInFlight;
    }
    int m_microsecondsPerWrite = 0;

private:
    std::mutex m_mutex;
    std::atomic<int> m_inFlight{0};
    int m_mostInFlight = 0;
    std::vector<std::thread::id> m_threads;
    std::vector<int> m_blockSizes;
    std::vector<std::vector<float>> m_channels;
};

/** Keeps what it is asked to analyse; may take its time over each block. */
template <typename Tap> class CapturingTap : public Tap
{
public:
    explicit CapturingTap(double secondsPerBlock = 0.0) : m_secondsPerBlock(secondsPerBlock) { this->stopTimer(); }
    bool analyze(const velmor::audio::Signal32& block, int64_t position) override
    {
        if (m_secondsPerBlock > 0.0)
            std::this_thread::sleep_for(std::chrono::duration<double>(m_secondsPerBlock));
        m_blockSizes.push_back(block.getNumSamples());
        m_positions.push_back(position);
        m_samples.insert(m_samples.end(), block.getReadPointer(0), block.getReadPointer(0) + block.getNumSamples());
        return m_result;
    }
    void playbackStateChanged(velmor::audio::PlaybackState oldState, velmor::audio::PlaybackState newState) override
    {
        m_stateChanges.emplace_back(oldState, newState);
    }
    std::vector<int> m_blockSizes;
    std::vector<int64_t> m_positions;
    std::vector<float> m_samples;
    std::vector<std::pair<velmor::audio::PlaybackState, velmor::audio::PlaybackState>> m_stateChanges;
    bool m_result = true;

private:
    double m_secondsPerBlock;
};
using CapturingAnalyzer = CapturingTap<velmor::audio::AudioTap>;

/** Records every notification with the thread it came on. */
class RecordingListener : public velmor::audio::AudioIO::Listener
{
public:
    void sourceConnectionChanged(std::shared_ptr<velmor::audio::BaseAudioReader>) override { ++m_connections; }
    void playbackStateChanged(std::shared_ptr<velmor::audio::BaseAudioReader>,
                              velmor::audio::PlaybackState state) override
    {
        m_states.push_back(state);
    }
    void recordingStateChanged(std::shared_ptr<velmor::audio::BaseAudioWriter>,
                               velmor::audio::RecordingState state) override
    {
        m_recordingStates.push_back(state);
    }
    int m_connections = 0;
    std::vector<velmor::audio::PlaybackState> m_states;
    std::vector<velmor::audio::RecordingState> m_recordingStates;
};

/** A device manager that knows only the test device type. */
struct TestDevices
{
    explicit TestDevices(TestDeviceConfig config = {})
    {
        auto deviceType = std::make_unique<TestAudioDeviceType>(std::move(config));
        type = deviceType.get();
        manager.addAudioDeviceType(std::move(deviceType));
        manager.setCurrentAudioDeviceType("Test", false);
    }
    TestAudioDevice* device() { return dynamic_cast<TestAudioDevice*>(manager.getCurrentAudioDevice()); }
    velmor::audio::EngineDeviceManager manager;
    TestAudioDeviceType* type = nullptr;
};

/** The engine on a test device; with manual threads cycle() runs one device block with the
    prefetch pass before and the writer pass after it. */
struct TestEngine
{
    explicit TestEngine(TestDeviceConfig config = {},
                        velmor::audio::AudioIO::Threads threads = velmor::audio::AudioIO::Threads::manual)
        : devices(std::move(config)), io(std::make_unique<velmor::audio::AudioIO>(devices.manager, threads))
    {
    }
    void cycle(int n = 0)
    {
        io->runPrefetchStep();
        devices.device()->step(n);
        io->runWriterStep();
    }
    TestAudioDevice& device() { return *devices.device(); }

    TestDevices devices;
    std::unique_ptr<velmor::audio::AudioIO> io;
};

/** A test device that offers 48 kHz only, so that other rates are converted. */
inline TestDeviceConfig deviceAt48k(int bufferSize, bool paced = false)
{
    TestDeviceConfig config;
    config.rates = {48000.0};
    config.defaultBufferSize = bufferSize;
    config.paced = paced;
    return config;
}

/** Ramp input on every device input channel. */
inline void rampInput(float* const* channels, int numChannels, int n, int64_t frame)
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            channels[c][i] = rampSample(frame + i, c);
}

/** The ramp frame that a sample of channel 0 holds (modulo the ramp's period). */
inline int64_t rampFrameOf(float sample)
{
    return static_cast<int64_t>(std::lround(sample / 1e-5f)) - 1;
}

/** Every path of the engine at once on a stepped 48 kHz device of 128-frame blocks: a mono
    44.1 kHz source (rate conversion, routing to two outputs), a mono 44.1 kHz take from two
    device inputs (routing, rate conversion), monitoring, output gain, analyzers on both sides. */
struct FullPathSession
{
    FullPathSession()
    {
        ok = engine.io->connectSource(std::make_shared<RampReader>(1, 44100, int64_t(1) << 40)) &&
             engine.io->arm(formatOf(1, 44100), writer);
        engine.io->addAnalyzer(velmor::audio::AudioIO::Input, &input);
        engine.io->addAnalyzer(velmor::audio::AudioIO::Output, &output);
        engine.io->m_monitoring.store(true);
        engine.io->m_outputGain.store(-3.0f);
        engine.device().setInputGenerator(rampInput);
    }
    ~FullPathSession()
    {
        engine.io->removeAnalyzer(&input);
        engine.io->removeAnalyzer(&output);
    }
    void start()
    {
        engine.io->record();
        engine.io->play(0, {}, false);
    }
    /** One device block; every 15th (40 ms) also runs the analyzers' timer step. */
    void cycle()
    {
        engine.cycle();
        if (++cycles % 15 == 0)
        {
            input.timerCallback();
            output.timerCallback();
        }
    }

    TestEngine engine{deviceAt48k(128)};
    std::shared_ptr<CapturingWriter> writer = std::make_shared<CapturingWriter>();
    CapturingAnalyzer input, output;
    bool ok = false;
    int64_t cycles = 0;
};

/** Index of the first sample that breaks the ramp on channel c, or -1 when all follow on. */
inline int64_t firstRampBreak(const std::vector<float>& samples, int c)
{
    if (samples.empty())
        return -1;
    const int64_t start = rampFrameOf(c == 0 ? samples[0] : -samples[0]);
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != rampSample(start + static_cast<int64_t>(i), c))
            return static_cast<int64_t>(i);
    return -1;
}
} // namespace zelvane::test
