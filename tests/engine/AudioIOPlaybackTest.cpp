/*
 * Plays ramp sources through the engine on a test device and compares the captured output with the
 * ramp frames that should have been heard. In most tests a source is connected, playback started,
 * capture switched on and the engine cycled block by block, so captured sample 0 is the first
 * frame played. Two tests queue audio with a single prefetch step and drive the device or its
 * callback directly, to control exactly what is waiting when a block is asked for.
 */
#include "core/editing/EditingProperties.h"
#include "tests/engine/ChannelSignals.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using velmor::audio::PlaybackState;

namespace audioIOPlaybackTest
{
using namespace zelvane::test;

namespace
{
// 4194304 frames, about 87 seconds at 48 kHz, so no test here reaches the end of the source and a
// stop can only come from the range.
constexpr int64_t longSource = 1 << 22;

// Copies n samples starting at from; from + n must not exceed the size, as nothing checks it.
std::vector<float> slice(const std::vector<float>& samples, size_t from, size_t n)
{
    return std::vector<float>(samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(from + n));
}
} // namespace

TEST(AudioIOPlayback, PlaysTheSourceSampleExact)
{
    TestEngine engine;
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
    // The exact comparison below holds only without rate conversion, so the device must run at the
    // source's rate.
    ASSERT_EQ(engine.device().getCurrentSampleRate(), 48000.0);
    engine.io->play(0, {}, false);
    engine.device().startCapture();
    for (int i = 0; i < 200; ++i)
        engine.cycle();
    const auto& capture = engine.device().getCapture();
    EXPECT_EQ(capture[0], rampRun(0, 200 * 512, 0));
    EXPECT_EQ(capture[1], rampRun(0, 200 * 512, 1));
}

TEST(AudioIOPlayback, RangeEndPlaysTheRestThenSilenceAndStopsFromThePrefetchPass)
{
    // Both settings must play the same samples and differ only in the position left after the
    // stop.
    for (bool keep : {false, true})
    {
        velmor::editing::properties::_gPropertiesContainer.setProperty(
            velmor::editing::properties::keepPlaybackPositionOnStop, keep, false);
        TestEngine engine;
        RecordingListener listener;
        engine.io->addListener(&listener);
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
        engine.io->play(1500, {1000, 2000}, false);
        engine.device().startCapture();
        engine.cycle();
        engine.cycle();
        const auto& capture = engine.device().getCapture()[0];
        // From 1500 to the range's end at 2000 there are 500 frames. The remaining 12 of the first
        // block and all 512 of the second are silent, which makes 524.
        EXPECT_EQ(slice(capture, 0, 500), rampRun(1500, 500, 0));
        EXPECT_EQ(slice(capture, 500, 524), std::vector<float>(524, 0.0f));
        EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Stopped);
        // Without keeping, the position returns to where play was started, 1500, and not to the
        // range's start at 1000.
        EXPECT_EQ(engine.io->getCurrentPosition(), keep ? 2000 : 1500);
        EXPECT_EQ(listener.m_states, (std::vector<PlaybackState>{PlaybackState::Playing, PlaybackState::Stopped}));
        // The listener is a local declared after the engine and so is destroyed first; it has to
        // be taken off before the scope ends.
        engine.io->removeListener(&listener);
    }
    // The property container is global, so the setting is put back to false for the tests that run
    // afterwards.
    velmor::editing::properties::_gPropertiesContainer.setProperty(
        velmor::editing::properties::keepPlaybackPositionOnStop, false, false);
}

TEST(AudioIOPlayback, LoopContinuesFromTheRangeStartWithinTheBlock)
{
    TestEngine engine;
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
    engine.io->play(1900, {1000, 2000}, true);
    engine.device().startCapture();
    for (int i = 0; i < 4; ++i)
        engine.cycle();
    const auto& capture = engine.device().getCapture()[0];
    // The first block of 512 holds frames 1900 to 1999 and then 412 frames from 1000 on. Four
    // blocks give 2048 samples, enough for these 100, one full pass of 1000 and 900 of the next.
    EXPECT_EQ(slice(capture, 0, 100), rampRun(1900, 100, 0));
    EXPECT_EQ(slice(capture, 100, 1000), rampRun(1000, 1000, 0));
    EXPECT_EQ(slice(capture, 1100, 900), rampRun(1000, 900, 0));
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Playing);
}

TEST(AudioIOPlayback, ABlockLongerThanWhatIsQueuedPlaysSilenceAndKeepsTheQueue)
{
    TestEngine engine;
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
    engine.io->play(0, {}, false);
    engine.io->runPrefetchStep(); // two blocks of 2048 frames queued
    auto& device = engine.device();
    device.startCapture();
    // 8192 frames are asked for with only 4096 queued: the whole block is silent rather than half
    // filled, and the next one still starts at frame 0.
    device.step(8192);
    device.step(4096);
    const auto& capture = device.getCapture()[0];
    EXPECT_EQ(slice(capture, 0, 8192), std::vector<float>(8192, 0.0f));
    EXPECT_EQ(slice(capture, 8192, 4096), rampRun(0, 4096, 0));
}

TEST(AudioIOPlayback, OutputsBeyondTheRoutedChannelsPlaySilence)
{
    TestEngine engine;
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
    engine.io->play(0, {}, false);
    engine.io->runPrefetchStep();
    // Filled with 0.5 so that the zeros expected in buffers 2 and 3 prove the callback wrote them.
    std::vector<std::vector<float>> buffers(4, std::vector<float>(512, 0.5f));
    float* outputs[4] = {buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data()};
    // A device that passes more outputs than the routing feeds.
    engine.io->audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 4, 512, {});
    EXPECT_EQ(buffers[0], rampRun(0, 512, 0));
    EXPECT_EQ(buffers[1], rampRun(0, 512, 1));
    EXPECT_EQ(buffers[2], std::vector<float>(512, 0.0f));
    EXPECT_EQ(buffers[3], std::vector<float>(512, 0.0f));
}

TEST(AudioIOPlayback, OutputGainScalesWhatIsPlayed)
{
    TestEngine engine;
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, longSource)));
    engine.io->m_outputGain.store(-6.0f);
    engine.io->play(0, {}, false);
    engine.device().startCapture();
    engine.cycle();
    // The gain is in decibels: -6 dB is a factor of about 0.501.
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    const auto& capture = engine.device().getCapture()[0];
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ(capture[static_cast<size_t>(i)], rampSample(i, 0) * gain) << i;
}

TEST(AudioIOPlayback, MonoSourceOnAStereoDevicePlaysOnBothChannels)
{
    TestEngine engine;
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(1, 48000, longSource)));
    engine.io->play(0, {}, false);
    engine.device().startCapture();
    for (int i = 0; i < 8; ++i)
        engine.cycle();
    const auto& capture = engine.device().getCapture();
    // Both outputs are compared with ramp channel 0, the only one the source has.
    EXPECT_EQ(capture[0], rampRun(0, 8 * 512, 0));
    EXPECT_EQ(capture[1], rampRun(0, 8 * 512, 0));
}

TEST(AudioIOPlayback, AnotherSourceRateIsConvertedToTheDeviceRate)
{
    TestDeviceConfig config;
    // With 48 kHz as its only rate, the device cannot follow the 44.1 kHz source, which forces the
    // conversion.
    config.rates = {48000.0};
    TestEngine engine(config);
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 44100, longSource)));
    EXPECT_EQ(engine.device().getCurrentSampleRate(), 48000.0);
    engine.io->play(0, {}, false);
    engine.device().startCapture();
    for (int i = 0; i < 100; ++i)
        engine.cycle();
    // 100 device blocks at 48 kHz carry 100 * 512 * 44100 / 48000 source samples: none missing,
    // none repeated, so the ring never ran dry.
    const auto& capture = engine.device().getCapture()[0];
    int silent = 0;
    for (float s : capture)
        silent += s == 0.0f;
    // Some zeros are tolerated, but one missed block would add 512 and fail.
    EXPECT_LT(silent, 100);
    // The position counts source frames and must be past 47040. The LL matters: 100 * 512 * 44100
    // is 2257920000, too large for a 32-bit int.
    EXPECT_GT(engine.io->getCurrentPosition(), 100LL * 512 * 44100 / 48000);
}
} // namespace audioIOPlaybackTest
