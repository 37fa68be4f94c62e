#include "tests/engine/AllocationCounter.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace zelvane::test;

namespace
{
TestDeviceConfig device48k(int bufferSize, bool paced)
{
    TestDeviceConfig config;
    config.rates = {48000.0};
    config.defaultBufferSize = bufferSize;
    config.paced = paced;
    return config;
}
} // namespace

TEST(AudioIORealtime, CallbackAllocatesNothingWithEveryPathActive)
{
    // A mono 44.1 kHz source on a stereo 48 kHz device (rate conversion and routing), a mono
    // 44.1 kHz take from two device inputs (routing and rate conversion), monitoring, and
    // analyzers on both sides.
    TestEngine engine(device48k(128, false));
    auto reader = std::make_shared<RampReader>(1, 44100, int64_t(1) << 30);
    ASSERT_TRUE(engine.io->connectSource(reader));
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(1, 44100), writer));
    CapturingAnalyzer input, output;
    engine.io->addAnalyzer(AudioIO::Input, &input);
    engine.io->addAnalyzer(AudioIO::Output, &output);
    engine.io->m_monitoring.store(true);
    engine.io->m_outputGain.store(-3.0f);
    auto& device = engine.device();
    device.setInputGenerator(rampInput);
    device.setCallbackHook([](bool entering) { setCountingAllocations(entering); });
    engine.io->record();
    engine.io->play(0, {}, false);

    resetCountedAllocations();
    const int callbacks = 10 * 48000 / 128;
    for (int i = 0; i < callbacks; ++i)
    {
        engine.cycle();
        if (i % 15 == 0) // every 40 ms of audio
        {
            input.timerCallback();
            output.timerCallback();
        }
    }
    const long allocations = getCountedAllocations();
    device.setCallbackHook(nullptr);
    engine.io->stopRecording();

    EXPECT_EQ(allocations, 0);
    // Everything ran: ten seconds were recorded at 44.1 kHz and played, both analyzers measured.
    EXPECT_NEAR(static_cast<double>(engine.io->m_recordedSamples.load()), 441000.0, 200.0);
    EXPECT_NEAR(static_cast<double>(engine.io->getCurrentPosition()), 441000.0, 4096.0);
    EXPECT_GT(input.m_blockSizes.size(), 400u);
    EXPECT_GT(output.m_blockSizes.size(), 400u);
    engine.io->removeAnalyzer(&input);
    engine.io->removeAnalyzer(&output);
}

TEST(AudioIORealtime, SlowChainAndSlowAnalyzersNeverHoldUpTheCallback)
{
    auto config = device48k(128, true);
    config.clock = threadCpuSeconds;
    // Well clear of the scheduling noise of a shared virtual machine, well below a 30 ms wait.
    config.slowCallback = 0.010;
    config.input = rampInput;
    TestEngine engine(config, AudioIO::Threads::running);
    // 30 ms for every 2048-frame (43 ms) read of the chain.
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, int64_t(1) << 30, 0.030)));
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer));
    CapturingAnalyzer input(0.050), output(0.050);
    engine.io->addAnalyzer(AudioIO::Input, &input);
    engine.io->addAnalyzer(AudioIO::Output, &output);
    engine.io->record();
    engine.io->play(0, {}, false);

    // This thread stands in for the message thread and its 40 ms analysis timers.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end)
    {
        input.timerCallback();
        output.timerCallback();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    engine.io->stopRecording();
    engine.io->stopPlayback();

    // The machine is shared, so wall time says little: the callback must never give up the
    // processor (it waited for something), and its own processor time stays short.
    EXPECT_EQ(engine.device().getBlockingCallbacks(), 0);
    EXPECT_EQ(engine.device().getSlowCallbacks(), 0);
    std::printf("longest callback %.0f us of processor time over %lld callbacks\n",
                engine.device().getLongestCallback() * 1e6, static_cast<long long>(engine.device().getCallbackCount()));
    const auto recorded = writer->channel(0);
    EXPECT_GT(recorded.size(), 48000u);
    EXPECT_EQ(static_cast<int64_t>(recorded.size()), engine.io->m_recordedSamples.load());
    EXPECT_EQ(firstRampBreak(recorded, 0), -1);
    EXPECT_EQ(firstRampBreak(writer->channel(1), 1), -1);
    EXPECT_EQ(engine.io->getLostInputFrames(), 0);
    EXPECT_FALSE(input.m_blockSizes.empty());
    EXPECT_FALSE(output.m_blockSizes.empty());
    engine.io->removeAnalyzer(&input);
    engine.io->removeAnalyzer(&output);
}
