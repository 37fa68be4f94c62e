/*
 * Checks playback control in AudioIO: connecting a source, play, pause and stop, and what
 * listeners and analyzers are told. A source has to be connected before play() has an effect, and
 * connecting is also what opens or reopens the device. cycle() moves the simulated device forward,
 * so positions change only when a test asks for it. Listeners receive the new state, while
 * analyzers receive the old and the new one.
 */
#include "core/editing/EditingProperties.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;

namespace audioIOTransportTest
{
using namespace zelvane::test;
using velmor::types::Range;

namespace
{
// 4194304 frames, about 87 s at 48000 Hz, so that no test runs into the end of the source.
constexpr int64_t longSource = 1 << 22;

// Sets the global stop option for the lifetime of the object. The destructor writes false and not
// the value found before, so the option is off after the scope in any case.
struct KeepPositionOnStop
{
    explicit KeepPositionOnStop(bool keep)
    {
        velmor::editing::properties::_gPropertiesContainer.setProperty(
            velmor::editing::properties::keepPlaybackPositionOnStop, keep, false);
    }
    ~KeepPositionOnStop()
    {
        velmor::editing::properties::_gPropertiesContainer.setProperty(
            velmor::editing::properties::keepPlaybackPositionOnStop, false, false);
    }
};
} // namespace

TEST(AudioIOTransport, PrefetchBlockIsThePowerOfTwoNearestFortyMilliseconds)
{
    struct Case
    {
        double rate;
        int deviceBlock;
        int expected;
    };
    // 40 ms at 44100 Hz is 1764 frames, nearest to 2048; at 32000 Hz it is 1280, nearer to 1024
    // than to 2048. A larger device block wins, as with 4096 in the second case.
    const Case cases[] = {{44100, 512, 2048}, {44100, 4096, 4096}, {48000, 128, 2048}, {22050, 0, 1024},
                          {32000, 0, 1024},   {96000, 0, 4096},    {8000, 0, 256}};
    for (const auto& c : cases)
        EXPECT_EQ(AudioIO::computePrefetchBlockSize(c.rate, c.deviceBlock), c.expected)
            << c.rate << " " << c.deviceBlock;
}

TEST(AudioIOTransport, SilenceLimitIsOneTenthOfANanoOfFullScale)
{
    // The limit itself still counts as silent, twice the limit does not, and a signal without
    // samples is silent.
    velmor::audio::Signal32 quiet(2, 64, 1e-10f);
    velmor::audio::Signal32 louder(2, 64, 2e-10f);
    EXPECT_TRUE(AudioIO::isSilent(quiet));
    EXPECT_FALSE(AudioIO::isSilent(louder));
    EXPECT_TRUE(AudioIO::isSilent(velmor::audio::Signal32()));
}

TEST(AudioIOTransport, WithoutADeviceConnectingFailsAndNothingPlays)
{
    TestDeviceConfig config;
    config.noDevices = true;
    TestEngine engine(config);
    RecordingListener listener;
    engine.io->addListener(&listener);
    auto reader = std::make_shared<RampReader>(2, 48000, longSource);

    EXPECT_FALSE(engine.io->connectSource(reader));
    EXPECT_EQ(engine.io->getLastError(), "No audio device available");
    // play() is ignored without a connected source: the state stays Stopped and no listener is
    // called.
    engine.io->play(0, {}, false);

    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Stopped);
    EXPECT_TRUE(listener.m_states.empty());
    EXPECT_EQ(listener.m_connections, 0);
    EXPECT_EQ(engine.io->getOutputFormat().getNumChannels(), 0);
    engine.io->removeListener(&listener);
}

TEST(AudioIOTransport, ListenerAddedTwiceIsToldOnceAndGoneAfterOneRemoval)
{
    TestEngine engine;
    RecordingListener listener;
    engine.io->addListener(&listener);
    engine.io->addListener(&listener);
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
    engine.io->play(0, {}, false);
    engine.io->stopPlayback();
    EXPECT_EQ(listener.m_connections, 1);
    EXPECT_EQ(listener.m_states, (std::vector<PlaybackState>{PlaybackState::Playing, PlaybackState::Stopped}));

    engine.io->removeListener(&listener);
    // The engine was stopped, so this play() is a real change of state; the count stays at 2 only
    // because the listener is gone.
    engine.io->play(0, {}, false);
    EXPECT_EQ(listener.m_states.size(), 2u);
}

TEST(AudioIOTransport, PlayWhilePlayingChangesNothing)
{
    TestEngine engine;
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
    engine.io->play(1000, {}, false);
    // Position, range and flag all differ from the first call, and the whole request has to be
    // dropped.
    engine.io->play(7000, {7000, 9000}, true);
    EXPECT_EQ(engine.io->getCurrentPosition(), 1000);
    engine.device().startCapture();
    engine.cycle();
    // The first captured sample is source frame 1000, so the audio confirms what the position
    // reports.
    EXPECT_EQ(engine.device().getCapture()[0][0], rampSample(1000, 0));
}

TEST(AudioIOTransport, PauseWhileStoppedThenPlayStartsWhereItIsTold)
{
    TestEngine engine;
    RecordingListener listener;
    engine.io->addListener(&listener);
    CapturingAnalyzer analyzer;
    engine.io->addAnalyzer(AudioIO::Output, &analyzer);
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));

    engine.io->pause();
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Paused);
    // Paused was reached without playing, so there is no position to resume from; the given 3000
    // applies.
    engine.io->play(3000, {}, false);
    EXPECT_EQ(engine.io->getCurrentPosition(), 3000);
    EXPECT_EQ(listener.m_states, (std::vector<PlaybackState>{PlaybackState::Paused, PlaybackState::Playing}));
    using P = std::pair<PlaybackState, PlaybackState>;
    EXPECT_EQ(analyzer.m_stateChanges, (std::vector<P>{P{PlaybackState::Stopped, PlaybackState::Paused},
                                                       P{PlaybackState::Paused, PlaybackState::Playing}}));
    engine.io->removeAnalyzer(&analyzer);
    engine.io->removeListener(&listener);
}

TEST(AudioIOTransport, StopGoesBackToTheStartUnlessThePositionIsKept)
{
    for (bool keep : {false, true})
    {
        // Created before the engine, so that the option holds until the engine is destroyed.
        KeepPositionOnStop setting(keep);
        TestEngine engine;
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
        engine.io->play(1000, {}, false);
        while (engine.io->getCurrentPosition() < 5000)
            engine.cycle();
        // The loop can overshoot 5000 by part of a block, so the position reached is measured and
        // not assumed.
        const auto reached = engine.io->getCurrentPosition();
        engine.io->stopPlayback();
        EXPECT_EQ(engine.io->getCurrentPosition(), keep ? reached : 1000) << keep;
    }
}

TEST(AudioIOTransport, AnalyzerRegisteredBeforeAnySourceGetsStereoAt48k)
{
    TestEngine engine;
    CapturingAnalyzer analyzer;
    engine.io->addAnalyzer(AudioIO::Output, &analyzer);
    EXPECT_EQ(analyzer.getFormat().getNumChannels(), 2);
    EXPECT_EQ(analyzer.getFormat().getSampleRate(), 48000.0);
    // 960 samples last 20 ms at 48000 Hz.
    EXPECT_EQ(analyzer.getBlockSize(), 960);
    engine.io->removeAnalyzer(&analyzer);
}

TEST(AudioIOTransport, SameFormatKeepsTheDeviceAnotherRateReopensIt)
{
    TestEngine engine;
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
    // Read after the first connection, so the counts below show only what the later sources cause:
    // none for the same rate, exactly one for 44100.
    const int opened = engine.devices.type->getCreatedCount();
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
    EXPECT_EQ(engine.devices.type->getCreatedCount(), opened);
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 44100, longSource)));
    EXPECT_EQ(engine.devices.type->getCreatedCount(), opened + 1);
    EXPECT_EQ(engine.device().getCurrentSampleRate(), 44100.0);
}
} // namespace audioIOTransportTest
