// A JACK server that goes away under the engine, or is not there: the take up to the fault is
// kept, the transport stops, the user is told once where and how much, and record and play refuse
// until a device opens again. The suite names start with AudioIOJack, so they run
// alone with the other JACK tests.
#include "engine/devices/EngineDeviceManager.h"
#include "engine/devices/JackAudioDevice.h"
#include "tests/engine/DummyJackServer.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <optional>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;
using velmor::audio::RecordingState;

using namespace zelvane::test;

namespace jackDeviceLossTest
{
namespace
{
constexpr double rate = 48000.0;

/** Runs the message loop (the JACK device hears of its server there) until done or 10 s. */
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

juce::String secondsText(int64_t frames)
{
    return juce::String(static_cast<double>(frames) / rate, 3);
}

struct Alerts
{
    std::mutex mutex;
    std::vector<juce::String> texts;
    void add(const juce::String& title, const juce::String& message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(title + ": " + message);
    }
    std::vector<juce::String> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
};
} // namespace

// Killed mid-take and mid-playback, asked to end and ended hard: each time the state, the one
// message, the committed length, the refusals, and a device that opens again once the server is
// back.
TEST(AudioIOJackDeviceLoss, AServerThatGoesAwayEndsTheTakeAndThePlaybackAndSaysSoOnce)
{
    struct Case
    {
        const char* name;
        int signal;
        bool recording;
    };
    const Case cases[] = {
        {"SIGTERM mid-take", SIGTERM, true},
        {"SIGKILL mid-take", SIGKILL, true},
        {"SIGTERM mid-playback", SIGTERM, false},
        {"SIGKILL mid-playback", SIGKILL, false},
    };
    MarkedTranslation marks;
    DummyJackServer server;
    if (!server.isRunning())
        GTEST_SKIP() << server.getReason();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.isRunning() || server.start()) << server.getReason();
        velmor::audio::EngineDeviceManager manager;
        const auto jack = selectJack(manager);
        ASSERT_TRUE(jack.isEmpty()) << jack;
        AudioIO io(manager);
        Alerts alerts;
        io.m_showDeviceAlert = [&alerts](const juce::String& title, const juce::String& message)
        { alerts.add(title, message); };
        auto reader = std::make_shared<RampReader>(2, rate, int64_t(600 * rate));
        ASSERT_TRUE(io.connectSource(reader)) << io.getLastError();
        auto writer = std::make_shared<CapturingWriter>();
        ASSERT_TRUE(io.arm(formatOf(2, rate), writer)) << io.getLastError();
        if (c.recording)
        {
            ASSERT_TRUE(io.record());
            ASSERT_TRUE(pumpUntil([&] { return io.m_recordedSamples.load() >= int64_t(rate); }));
        }
        else
        {
            io.play(0, {0, int64_t(600 * rate)}, false);
            ASSERT_TRUE(pumpUntil([&] { return io.getCurrentPosition() >= int64_t(rate / 2); }));
        }
        const auto positionBefore = io.getCurrentPosition();

        server.stop(c.signal);
        ASSERT_TRUE(pumpUntil([&] { return !alerts.all().empty(); })) << "nobody was told";
        // Time for a second word that must not come.
        pumpUntil([] { return false; }, 300);

        EXPECT_TRUE(io.isDeviceLost());
        EXPECT_EQ(io.getRecordingState(), RecordingState::Idle);
        EXPECT_EQ(io.getPlaybackState(), PlaybackState::Stopped);
        const int64_t kept = io.m_recordedSamples.load();
        EXPECT_EQ(static_cast<int64_t>(writer->channel(0).size()), kept) << "committed length";
        EXPECT_EQ(static_cast<int64_t>(writer->channel(1).size()), kept) << "committed length";
        if (c.recording)
        {
            EXPECT_GE(kept, int64_t(rate));
        }
        else
            EXPECT_EQ(kept, 0);

        juce::String expected = "<Audio device stopped>: <The audio device stopped: %1>";
        expected = expected.replace("%1", "<The JACK server has shut down.>");
        if (c.recording)
            expected << "\n<The recording ended at " << secondsText(kept)
                     << " s of the take; everything recorded up to there was kept.>";
        const auto alertsSeen = alerts.all();
        ASSERT_EQ(alertsSeen.size(), 1u) << alertsSeen.back();
        const auto& message = alertsSeen[0];
        if (c.recording)
        {
            EXPECT_EQ(message, expected + "\n<Recording and playback wait until an audio device opens again.>");
        }
        else
        {
            // Where playback stood when the device went: somewhere after the last look at it.
            const auto head = expected + "\n<Playback stopped at ";
            ASSERT_TRUE(message.startsWith(head)) << message;
            const auto place = message.substring(head.length()).upToFirstOccurrenceOf(" s.>", false, false);
            EXPECT_GE(place.getDoubleValue(), static_cast<double>(positionBefore) / rate) << message;
            EXPECT_LT(place.getDoubleValue(), static_cast<double>(positionBefore) / rate + 5.0) << message;
            EXPECT_TRUE(message.endsWith(" s.>\n<Recording and playback wait until an audio device opens again.>"))
                << message;
        }
        EXPECT_EQ(io.getLastError(), message.fromFirstOccurrenceOf(": ", false, false));

        EXPECT_FALSE(io.record());
        EXPECT_EQ(io.getRecordingState(), RecordingState::Idle);
        EXPECT_EQ(io.getLastError(),
                  "<No audio device is open: the device stopped. Recording waits until a device opens again.>");
        EXPECT_FALSE(io.timerRecord());
        EXPECT_EQ(io.getRecordingState(), RecordingState::Idle);
        io.play(0, {0, int64_t(rate)}, false);
        EXPECT_EQ(io.getPlaybackState(), PlaybackState::Stopped);
        EXPECT_EQ(io.getLastError(),
                  "<No audio device is open: the device stopped. Playback waits until a device opens again.>");
        EXPECT_EQ(alerts.all().size(), 1u) << "the refusals raise no alert";

        // Back again: the device opens and record and play go on.
        ASSERT_TRUE(server.start()) << server.getReason();
        ASSERT_TRUE(io.arm(formatOf(2, rate), std::make_shared<CapturingWriter>())) << io.getLastError();
        EXPECT_FALSE(io.isDeviceLost());
        EXPECT_TRUE(io.record()) << io.getLastError();
        io.play(0, {0, int64_t(rate)}, false);
        EXPECT_EQ(io.getPlaybackState(), PlaybackState::Playing);
        io.stopPlayback();
        io.stopRecording();
        io.disarm();
        EXPECT_EQ(alerts.all().size(), 1u);
    }
}

// Without a server the library's own lines go to its log; the user reads one line, in our words.
TEST(AudioIOJackLateServer, WithoutAServerTheLibraryKeepsQuietAndOneLineSaysSo)
{
    DummyJackServer absent(false);
    testing::internal::CaptureStderr();
    {
        velmor::audio::JackAudioDeviceType type;
        for (int i = 0; i < 3; ++i)
            type.scanForDevices();
        EXPECT_TRUE(type.getDeviceNames(false).isEmpty());
    }
    const auto output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "Zelvane: No JACK server is running: the JACK driver lists no devices until one is started.\n");
    const auto log = velmor::audio::JackAudioDeviceType::getLibraryLog();
    EXPECT_FALSE(log.isEmpty()) << "the library's lines are kept";
}
} // namespace jackDeviceLossTest
