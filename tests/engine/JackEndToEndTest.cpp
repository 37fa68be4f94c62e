#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace zelvane::test;

namespace
{
bool runTool(const juce::StringArray& arguments, int timeoutMs = 10000)
{
    juce::ChildProcess process;
    if (!process.start(arguments, 0))
        return false;
    if (!process.waitForProcessToFinish(timeoutMs))
    {
        process.kill();
        return false;
    }
    return process.getExitCode() == 0;
}

/** A JACK server of its own with the dummy back end, for as long as the test runs. */
class DummyJackServer
{
public:
    DummyJackServer()
    {
        m_name = "zelvane-test-" + juce::String(static_cast<int>(getpid())) + "-"
                 + juce::String(juce::Random::getSystemRandom().nextInt(1 << 30));
        setenv("JACK_DEFAULT_SERVER", m_name.toRawUTF8(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        m_started = m_server.start(
            juce::StringArray{"jackd", "--no-realtime", "-n", m_name, "-d", "dummy", "-r", "48000", "-p", "256"}, 0);
        m_running = m_started && runTool({"jack_wait", "-w", "-t", "10"}, 15000);
    }
    ~DummyJackServer()
    {
        if (m_started)
            m_server.kill();
        unsetenv("JACK_DEFAULT_SERVER");
        unsetenv("JACK_NO_START_SERVER");
    }
    bool isRunning() const { return m_running; }

private:
    juce::String m_name;
    juce::ChildProcess m_server;
    bool m_started = false;
    bool m_running = false;
};
} // namespace

TEST(AudioIOJack, PlaysAFileThroughJackAndRecordsItBackSampleExact)
{
    DummyJackServer server;
    if (!server.isRunning())
        GTEST_SKIP() << "jackd with the dummy back end could not be started here";

    juce::AudioDeviceManager manager;
    juce::StringArray types;
    for (auto* type : manager.getAvailableDeviceTypes())
        types.add(type->getTypeName());
    ASSERT_TRUE(types.contains("JACK")) << types.joinIntoString(", ").toStdString();
    manager.setCurrentAudioDeviceType("JACK", true);
    ASSERT_EQ(manager.getCurrentAudioDeviceType(), "JACK");
    {
        AudioIO io(manager);
        constexpr int64_t length = 48000;
        auto reader = std::make_shared<RampReader>(2, 48000, length);
        ASSERT_TRUE(io.connectSource(reader)) << io.getLastError();
        auto writer = std::make_shared<CapturingWriter>();
        ASSERT_TRUE(io.arm(formatOf(2, 48000), writer)) << io.getLastError();
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->getCurrentSampleRate(), 48000.0);

        // Loop the engine's outputs back into its inputs, and nothing else into them.
        for (int c = 1; c <= 2; ++c)
        {
            const auto n = juce::String(c);
            runTool({"jack_disconnect", "system:capture_" + n, "JUCEJack:in_" + n});
            ASSERT_TRUE(runTool({"jack_connect", "JUCEJack:out_" + n, "JUCEJack:in_" + n})) << c;
        }

        io.record();
        io.play(0, {0, length}, false);
        for (int i = 0; i < 400 && io.getPlaybackState() != PlaybackState::Stopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(io.getPlaybackState(), PlaybackState::Stopped);
        // Let what is still under way come back round.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        io.stopRecording();
        io.disarm();

        for (int c = 0; c < 2; ++c)
        {
            const auto recorded = writer->channel(c);
            const auto first = std::find_if(recorded.begin(), recorded.end(), [](float s) { return s != 0.0f; });
            ASSERT_NE(first, recorded.end()) << "nothing came back on channel " << c;
            const auto latency = first - recorded.begin();
            ASSERT_GE(static_cast<int64_t>(recorded.size()), latency + length) << c;
            int64_t mismatches = 0;
            for (int64_t i = 0; i < length; ++i)
                mismatches += recorded[static_cast<size_t>(latency + i)] != rampSample(i, c);
            EXPECT_EQ(mismatches, 0) << "channel " << c << ", measured latency " << latency;
            for (size_t i = static_cast<size_t>(latency + length); i < recorded.size(); ++i)
                ASSERT_EQ(recorded[i], 0.0f) << "after the end, channel " << c << " at " << i;
            std::printf("channel %d came back after %lld samples\n", c, static_cast<long long>(latency));
        }
    }
}
