/*
 * Checks timed recordings to the exact sample against a signal whose value at any frame is known.
 * A JackTimerSession sets up server, device manager, AudioIO and a signal client that feeds the
 * engine's inputs; startTimer() holds the JACK graph at a cycle's first frame while the timer is
 * started, which ties the take to a known frame number. The tests then wait in the
 * RecordingStateLog for the state Idle and compare the writer's samples with the same signal
 * computed again. A test has to look at server.isRunning() and then at failure before it uses the
 * session.
 */
#include "engine/devices/EngineDeviceManager.h"
#include "tests/engine/DummyJackServer.h"
#include "tests/engine/JackSignalClient.h"
#include "tests/engine/TimerScenes.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;
using velmor::audio::RecordingState;

using namespace zelvane::test;

namespace
{
/** Keeps the recording states it is told, from whichever thread tells them. */
class RecordingStateLog : public AudioIO::Listener
{
public:
    // The base class asks for this callback as well, but only recording states matter here.
    void playbackStateChanged(std::shared_ptr<velmor::audio::BaseAudioReader>, PlaybackState) override {}
    void recordingStateChanged(std::shared_ptr<velmor::audio::BaseAudioWriter>, RecordingState state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.push_back(state);
    }
    // Hands out a copy made under the lock, so that a caller can search it while another thread
    // adds further states.
    std::vector<RecordingState> states()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.clear();
    }
    /** Waits until the take has ended (the writer is told once everything is written). */
    bool waitForIdle(std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            // Looks for Idle anywhere in the log, not just at its end. An Idle left from an
            // earlier take would therefore end the wait at once, which is why startTimer() clears
            // the log first.
            const auto s = states();
            if (std::find(s.begin(), s.end(), RecordingState::Idle) != s.end())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    std::mutex m_mutex;
    std::vector<RecordingState> m_states;
};

/** The engine on a JACK server of its own, armed for 48 kHz stereo, with its inputs fed by a
    signal client of the test and by nothing else. */
struct JackTimerSession
{
    // Setup stops at the first problem and leaves its text in failure, because GoogleTest's fatal
    // assertions cannot be used in a constructor. A server that is not running leaves failure
    // empty and io and client null, so it has to be checked separately.
    explicit JackTimerSession(JackSignalClient::Signal signal)
    {
        if (!server.isRunning())
            return;
        failure = selectJack(manager).toStdString();
        if (!failure.empty())
            return;
        io = std::make_unique<AudioIO>(manager);
        io->addListener(&log);
        if (!io->arm(formatOf(2, 48000), writer))
        {
            failure = "arming failed: " + io->getLastError().toStdString();
            return;
        }
        client = std::make_unique<JackSignalClient>(2, std::move(signal));
        if (!client->isActive())
        {
            failure = "the signal client could not be activated";
            return;
        }
        // Comes after arming, because the engine's input ports have to exist before anything can
        // be connected to them.
        for (int c = 0; c < 2; ++c)
            if (!client->feed(c, "Zelvane:in_" + std::to_string(c + 1)))
                failure = "the engine's input " + std::to_string(c + 1) + " could not be fed";
        // A few cycles, so that the new connections are in the graph.
        if (failure.empty() && !client->waitForFrames(8 * DummyJackServer::periodFrames))
            failure = "the server does not run";
    }
    // The engine must not keep a pointer to log beyond the session. io is null when setup stopped
    // before creating it.
    ~JackTimerSession()
    {
        if (io != nullptr)
            io->removeListener(&log);
    }

    /** Starts the timer under settings exactly at the start of a cycle; that cycle's frame. */
    int64_t startTimer(const AudioIO::TimerRecordSettings& settings,
                       const std::function<void(int64_t)>& atStart = nullptr)
    {
        log.clear();
        io->m_timerRecordSettings = settings;
        bool started = false;
        // The lambda runs on the calling thread while the signal client waits inside its process
        // callback. The client gives up waiting after two seconds, so whatever runs here has to be
        // short for the frame to be exact.
        const auto frame = client->atNextCycle(
            [&](int64_t f)
            {
                if (atStart)
                    atStart(f);
                // Runs after atStart, so that a signal depending on the start frame is already set
                // when the held cycle is computed.
                started = io->timerRecord();
            });
        // Gives -1 both when no cycle came in time, as the lambda then never ran, and when
        // timerRecord() refused.
        return started ? frame : -1;
    }

    // The order of these members matters, because they are destroyed in reverse: the client stops
    // calling the signal first, then io goes, then the log and writer it reports to, then the
    // manager, and the server last.
    DummyJackServer server;
    velmor::audio::EngineDeviceManager manager;
    std::shared_ptr<CapturingWriter> writer = std::make_shared<CapturingWriter>();
    RecordingStateLog log;
    std::unique_ptr<AudioIO> io;
    std::unique_ptr<JackSignalClient> client;
    std::string failure;
};
} // namespace

TEST(AudioIOJackTimerRecording, LevelStartWithPreRollAndSilenceStopWriteExactlyTheTake)
{
    // The scene counts from the cycle at which the timer starts; before that, quiet input.
    const LevelScene scene{2 * framesPerSecond + 123};
    // Starts at 2^40, so that f - origin is far below zero until the timer starts. It is atomic
    // because the test thread sets it while JACK's thread reads it, and it stands before session,
    // like scene, because the signal refers to both until the client is closed.
    std::atomic<int64_t> origin{int64_t(1) << 40};
    JackTimerSession session([&scene, &origin](int64_t f, int c) { return scene(f - origin.load(), c); });
    if (!session.server.isRunning())
        GTEST_SKIP() << session.server.getReason();
    ASSERT_TRUE(session.failure.empty()) << session.failure;

    const auto start = session.startTimer(levelTimer(), [&origin](int64_t f) { origin.store(f); });
    ASSERT_GE(start, 0) << session.io->getLastError();
    ASSERT_TRUE(session.log.waitForIdle(std::chrono::seconds(60)))
        << "the take did not end; recording state " << static_cast<int>(session.io->getRecordingState());

    // Both ends count from the start of the timer, as the scene does, so start is not added to
    // them.
    const int64_t from = scene.takeStart(levelTimerPreRoll);
    const int64_t to = scene.takeEnd(levelTimerSilence);
    const auto recorded = session.writer->channel(0);
    ASSERT_EQ(static_cast<int64_t>(recorded.size()), to - from);
    EXPECT_EQ(recorded, samplesOf(scene, from, to, 0));
    EXPECT_EQ(session.writer->channel(1), samplesOf(scene, from, to, 1));
    EXPECT_EQ(session.io->m_recordedSamples.load(), to - from);
    EXPECT_EQ(session.io->getLostInputFrames(), 0);
    EXPECT_EQ(session.io->getRecordingState(), RecordingState::Idle);
    // The log was cleared just before the timer started, so Armed here comes from the timer and
    // not from the session's own arm().
    EXPECT_EQ(session.log.states(),
              (std::vector<RecordingState>{RecordingState::Armed, RecordingState::Recording, RecordingState::Idle}));
}

TEST(AudioIOJackTimerRecording, DelayStartAndDurationStopAreExactToTheSample)
{
    // The ramp runs on the signal client's own frame count, so expected samples are looked up by
    // absolute frame.
    JackTimerSession session(rampSample);
    if (!session.server.isRunning())
        GTEST_SKIP() << session.server.getReason();
    ASSERT_TRUE(session.failure.empty()) << session.failure;

    struct Case
    {
        AudioIO::TimerStartMode start;
        double delay;
        double duration;
        int64_t offset; // from the cycle at which the timer starts
        int64_t length;
    };
    // The third case pins down rounding: 0.0001 s is 4.8 frames and becomes 5, 0.0002 s is 9.6 and
    // becomes 10, where cutting off would give 4 and 9. The last has a delay of 10 s that an
    // immediate start must ignore.
    const Case cases[] = {
        {AudioIO::TimerStartMode::AfterDelay, 1.0, 0.5, framesPerSecond, framesPerSecond / 2},
        {AudioIO::TimerStartMode::AfterDelay, 0.3, 1.25, 14400, 60000},
        {AudioIO::TimerStartMode::AfterDelay, 0.0001, 0.0002, 5, 10},
        {AudioIO::TimerStartMode::Immediately, 10.0, 2.0, 0, 2 * framesPerSecond},
    };
    for (const auto& c : cases)
    {
        // A fresh writer per case, so that its samples are those of one take alone.
        auto writer = std::make_shared<CapturingWriter>();
        ASSERT_TRUE(session.io->arm(formatOf(2, 48000), writer)) << session.io->getLastError();
        AudioIO::TimerRecordSettings settings;
        settings.startMode = c.start;
        settings.startDelay = c.delay;
        settings.stopMode = AudioIO::TimerStopMode::AfterDuration;
        settings.stopDuration = c.duration;
        const auto start = session.startTimer(settings);
        ASSERT_GE(start, 0) << c.delay << ": " << session.io->getLastError();
        ASSERT_TRUE(session.log.waitForIdle(std::chrono::seconds(60))) << c.delay;

        // If the timer starts at frame 10000, the second case must hold the frames from 24400 up
        // to, but not including, 84400.
        const auto from = start + c.offset;
        EXPECT_EQ(writer->channel(0), samplesOf(rampSample, from, from + c.length, 0)) << c.delay;
        EXPECT_EQ(writer->channel(1), samplesOf(rampSample, from, from + c.length, 1)) << c.delay;
        EXPECT_EQ(session.io->getRecordingState(), RecordingState::Idle) << c.delay;
    }
    EXPECT_EQ(session.io->getLostInputFrames(), 0);
}

TEST(AudioIOJackTimerRecording, ATakeGoesOnWholeWhenTheDeviceRestartsForAChangedConnection)
{
    JackTimerSession session(rampSample);
    if (!session.server.isRunning())
        GTEST_SKIP() << session.server.getReason();
    ASSERT_TRUE(session.failure.empty()) << session.failure;

    AudioIO::TimerRecordSettings settings;
    settings.startMode = AudioIO::TimerStartMode::AfterDelay;
    settings.startDelay = 0.5;
    settings.stopMode = AudioIO::TimerStopMode::AfterDuration;
    settings.stopDuration = 3.0;
    const auto start = session.startTimer(settings);
    ASSERT_GE(start, 0) << session.io->getLastError();
    // After one second the delay of 0.5 s is over and about 2.5 s of the take are still to come,
    // enough for the restart to fall inside it.
    ASSERT_TRUE(session.client->waitForFrames(framesPerSecond));
    ASSERT_EQ(session.io->getRecordingState(), RecordingState::Recording);

    // The engine's JACK device restarts its callback when the ports it uses change, on the
    // message thread; this thread is that thread.
    auto* device = session.manager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    // Kept for comparison: a changed set of active outputs is the sign that the device has
    // restarted.
    const auto outputs = device->getActiveOutputChannels();
    // An output is disconnected, not an input, so that the known signal keeps reaching the engine
    // and the take can still be checked.
    ASSERT_TRUE(runTool({"jack_disconnect", "Zelvane:out_2", "system:playback_2"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (device->getActiveOutputChannels() == outputs && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    ASSERT_NE(device->getActiveOutputChannels(), outputs) << "the device did not restart";
    EXPECT_EQ(session.io->getRecordingState(), RecordingState::Recording);
    ASSERT_TRUE(session.log.waitForIdle(std::chrono::seconds(60)));

    const auto recorded = session.writer->channel(0);
    // The duration counts recorded frames and not time passed, so the take has its full 144000
    // frames even if cycles were missed on the way.
    ASSERT_EQ(static_cast<int64_t>(recorded.size()), 3 * framesPerSecond);
    EXPECT_EQ(rampFrameOf(recorded.front()), (start + framesPerSecond / 2) % 100000);
    // Cycles that ran while the callback was away never reached the engine: the take may skip
    // them, whole, once, and is otherwise the input in order.
    int breaks = 0;
    for (size_t i = 1; i < recorded.size(); ++i)
    {
        // The number of ramp frames missing between two neighbours, where the ramp starts over
        // every 100000 frames. From 99999 to 0 gives 0, so the wrap is no break; from 500 to 757
        // gives 256; a repeated frame gives 99999 and counts as a break.
        const auto skipped = (rampFrameOf(recorded[i]) - rampFrameOf(recorded[i - 1]) - 1 + 100000) % 100000;
        if (skipped == 0)
            continue;
        ++breaks;
        EXPECT_EQ(skipped % DummyJackServer::periodFrames, 0) << "at " << i;
    }
    EXPECT_LE(breaks, 1);
    // The second channel carries the first one negated, so this shows that both were cut at the
    // same places.
    const auto right = session.writer->channel(1);
    ASSERT_EQ(right.size(), recorded.size());
    for (size_t i = 0; i < right.size(); ++i)
        ASSERT_EQ(right[i], -recorded[i]) << i;
    EXPECT_EQ(session.log.states(),
              (std::vector<RecordingState>{RecordingState::Armed, RecordingState::Recording, RecordingState::Idle}));
    EXPECT_EQ(session.io->getLostInputFrames(), 0);
}
