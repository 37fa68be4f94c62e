#include "tests/engine/ChannelSignals.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

using velmor::audio::AudioIO;

using namespace zelvane::test;

TEST(AudioIORecording, WriterGetsOneBlockOnceMoreThan65536SamplesWait)
{
    TestEngine engine(deviceAt48k(4096));
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer)) << engine.io->getLastError();
    engine.device().setInputGenerator(rampInput);
    engine.io->record();
    for (int i = 0; i < 10; ++i)
        engine.cycle();
    EXPECT_TRUE(writer->blockSizes().empty());
    EXPECT_EQ(engine.io->m_recordedSamples.load(), 40960);
    for (int i = 0; i < 7; ++i)
        engine.cycle();
    EXPECT_EQ(writer->blockSizes(), std::vector<int>{69632});
    EXPECT_EQ(writer->channel(0), rampRun(0, 69632, 0));
    EXPECT_EQ(writer->channel(1), rampRun(0, 69632, 1));
}

TEST(AudioIORecording, StartingPlaybackKeepsEveryRecordedSample)
{
    TestEngine engine(deviceAt48k(512));
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, 1 << 22)));
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer));
    engine.device().setInputGenerator(rampInput);
    engine.io->record();
    for (int i = 0; i < 40; ++i)
        engine.cycle();
    engine.io->play(0, {}, false);
    for (int i = 0; i < 40; ++i)
        engine.cycle();
    engine.io->stopPlayback();
    engine.io->play(100, {}, false);
    for (int i = 0; i < 20; ++i)
        engine.cycle();
    engine.io->stopRecording();
    EXPECT_EQ(writer->channel(0), rampRun(0, 100 * 512, 0));
    EXPECT_EQ(engine.io->m_recordedSamples.load(), 100 * 512);
}

// The take starts with a block that reaches the ring while the writer takes the input, after
// the writer took the marks: that block still belongs to the take, as the callback handed its
// start over before it.
TEST(AudioIORecording, ATakeStartingWhileTheWriterTakesTheInputKeepsItsFirstBlock)
{
    TestEngine engine(deviceAt48k(512));
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer)) << engine.io->getLastError();
    engine.device().setInputGenerator(rampInput);
    engine.cycle();
    bool started = false;
    engine.io->m_marksTaken = [&]
    {
        if (std::exchange(started, true))
            return;
        // On a thread of its own, as the device's callbacks come: the writer holds its lock here.
        std::thread callback(
            [&]
            {
                engine.io->record();
                engine.device().step();
            });
        callback.join();
    };
    engine.io->runWriterStep();
    ASSERT_TRUE(started);
    for (int i = 0; i < 9; ++i)
        engine.cycle();
    engine.io->stopRecording();
    EXPECT_EQ(engine.io->m_recordedSamples.load(), 10 * 512);
    EXPECT_EQ(writer->channel(0), rampRun(512, 10 * 512, 0));
}

TEST(AudioIORecording, DestroyingTheEngineWritesWhatIsQueued)
{
    for (auto threads : {AudioIO::Threads::manual, AudioIO::Threads::running})
    {
        auto writer = std::make_shared<CapturingWriter>();
        {
            TestEngine engine(deviceAt48k(512), threads);
            ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer));
            engine.device().setInputGenerator(rampInput);
            engine.io->record();
            for (int i = 0; i < 30; ++i)
                engine.device().step();
            engine.io.reset();
        }
        EXPECT_EQ(writer->channel(0), rampRun(0, 30 * 512, 0)) << static_cast<int>(threads);
    }
}

TEST(AudioIORecording, FlushesFromTheMessageThreadKeepTheTakeInOrder)
{
    TestDeviceConfig config = deviceAt48k(128);
    config.paced = true;
    config.input = rampInput;
    TestEngine engine(config, AudioIO::Threads::running);
    auto writer = std::make_shared<CapturingWriter>();
    writer->m_microsecondsPerWrite = 2000;
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer));
    engine.io->record();
    // Flushes from this thread overlap the writer thread's own.
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_TRUE(engine.io->flushRecording());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    engine.io->stopRecording();
    const auto recorded = writer->channel(0);
    EXPECT_GT(recorded.size(), 48000u / 4);
    EXPECT_EQ(static_cast<int64_t>(recorded.size()), engine.io->m_recordedSamples.load());
    EXPECT_EQ(firstRampBreak(recorded, 0), -1);
    EXPECT_EQ(firstRampBreak(writer->channel(1), 1), -1);
    EXPECT_EQ(engine.io->getLostInputFrames(), 0);
    // The writer thread alone hands audio to the writer, one block at a time.
    ASSERT_EQ(writer->threads().size(), 1u);
    EXPECT_NE(writer->threads()[0], std::this_thread::get_id());
    EXPECT_EQ(writer->mostInFlight(), 1);
}

TEST(AudioIORecording, MonitoringAddsTheInputOnlyWhenTheSpeakerCountsMatch)
{
    struct Case
    {
        int inputSpeakers;
        bool heard;
    };
    for (const auto& c : {Case{2, true}, Case{1, false}})
    {
        TestEngine engine(deviceAt48k(512));
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, 1 << 20)));
        ASSERT_TRUE(engine.io->arm(formatOf(c.inputSpeakers, 48000), std::make_shared<CapturingWriter>()));
        engine.device().setInputGenerator(rampInput);
        engine.io->m_monitoring.store(true);
        engine.device().startCapture();
        engine.cycle();
        const auto& capture = engine.device().getCapture();
        EXPECT_EQ(capture[0], c.heard ? rampRun(0, 512, 0) : std::vector<float>(512, 0.0f)) << c.inputSpeakers;
        EXPECT_EQ(capture[1], c.heard ? rampRun(0, 512, 1) : std::vector<float>(512, 0.0f)) << c.inputSpeakers;
    }
}

// The recorder arms for the meters when it opens and again with the take's writer: the second
// arm changes only the writer, so the device is not reopened and the input runs on unbroken.
TEST(AudioIORecording, ArmingAgainWithTheSameFormatsOnlySwapsTheWriter)
{
    TestEngine engine(deviceAt48k(512));
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), nullptr, formatOf(2, 48000)));
    engine.device().setInputGenerator(rampInput);
    for (int i = 0; i < 5; ++i)
        engine.cycle();
    const int opens = engine.device().getOpenCount();
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer, formatOf(2, 48000)));
    EXPECT_EQ(engine.device().getOpenCount(), opens);
    const int64_t start = engine.device().getFrame();
    engine.io->record();
    for (int i = 0; i < 5; ++i)
        engine.cycle();
    engine.io->stopRecording();
    EXPECT_EQ(writer->channel(0), rampRun(start, 5 * 512, 0));

    // Another recording format is taken up, and what is recorded next has its channels.
    auto mono = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(1, 48000), mono, formatOf(2, 48000)));
    EXPECT_EQ(engine.io->getInputFormat().getNumChannels(), 1);
    engine.io->record();
    for (int i = 0; i < 2; ++i)
        engine.cycle();
    engine.io->stopRecording();
    EXPECT_EQ(mono->channel(0).size(), 2u * 512u);
    EXPECT_TRUE(mono->channel(1).empty());
}

// Without a source the playback side takes the format the recorder gives; with one, the source
// keeps the playback side, and a recording at another rate than it is refused.
TEST(AudioIORecording, ArmingSetsThePlaybackSideUnlessASourceHoldsIt)
{
    const MarkedTranslation translation;
    TestDeviceConfig config;
    config.rates = {44100.0, 48000.0};
    {
        TestEngine engine(config);
        ASSERT_TRUE(engine.io->arm(formatOf(2, 44100), std::make_shared<CapturingWriter>(), formatOf(2, 44100)));
        EXPECT_EQ(engine.io->getOutputFormat().getSampleRate(), 44100.0);
        EXPECT_EQ(engine.device().getCurrentSampleRate(), 44100.0);
    }
    {
        TestEngine engine(config);
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, 1 << 20)));
        EXPECT_FALSE(engine.io->arm(formatOf(2, 44100), std::make_shared<CapturingWriter>(), formatOf(2, 44100)));
        EXPECT_EQ(engine.io->getLastError(), "<Input sample rate doesn't match output sample rate.>");
        EXPECT_EQ(engine.io->getInputFormat().getNumChannels(), 0);
        EXPECT_EQ(engine.io->getOutputFormat().getSampleRate(), 48000.0);
        ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), std::make_shared<CapturingWriter>(), formatOf(2, 48000)));
        EXPECT_EQ(engine.device().getCurrentSampleRate(), 48000.0);
    }
}
