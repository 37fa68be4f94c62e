#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

/** A JACK server of its own with the dummy back end, for as long as the test runs. It is asked
    to end with SIGTERM and reaped, so that it leaves nothing registered behind. */
class DummyJackServer
{
public:
    DummyJackServer()
    {
        m_name = "zelvane-test-" + std::to_string(getpid()) + "-"
                 + std::to_string(juce::Random::getSystemRandom().nextInt(1 << 30));
        setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // Synchronous mode: a busy machine makes the dummy back end run late instead of
        // dropping a cycle, so the loop-back stays sample-exact.
        std::vector<std::string> arguments{"jackd", "--no-realtime", "--sync", "--timeout", "5000", "-n", m_name,
                                           "-d", "dummy", "-r", "48000", "-p", "256"};
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "jackd", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        m_running = m_pid > 0 && runTool({"jack_wait", "-w", "-t", "10"}, 15000);
    }
    ~DummyJackServer()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int status = 0;
            bool reaped = false;
            for (int i = 0; i < 500 && !reaped; ++i)
            {
                reaped = waitpid(m_pid, &status, WNOHANG) == m_pid;
                if (!reaped)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!reaped)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
        }
        unsetenv("JACK_DEFAULT_SERVER");
        unsetenv("JACK_NO_START_SERVER");
    }
    bool isRunning() const { return m_running; }

private:
    std::string m_name;
    pid_t m_pid = -1;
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
            int64_t mismatches = 0, firstMismatch = -1;
            for (int64_t i = 0; i < length; ++i)
                if (recorded[static_cast<size_t>(latency + i)] != rampSample(i, c))
                {
                    ++mismatches;
                    if (firstMismatch < 0)
                        firstMismatch = i;
                }
            EXPECT_EQ(mismatches, 0) << "channel " << c << ", measured latency " << latency << ", first at "
                                     << firstMismatch;
            for (size_t i = static_cast<size_t>(latency + length); i < recorded.size(); ++i)
                ASSERT_EQ(recorded[i], 0.0f) << "after the end, channel " << c << " at " << i;
            std::printf("channel %d came back after %lld samples\n", c, static_cast<long long>(latency));
        }
    }
}
