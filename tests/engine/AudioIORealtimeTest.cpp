#include "tests/engine/AllocationCounter.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

using velmor::audio::AudioIO;

using namespace zelvane::test;

TEST(AudioIORealtime, CallbackAllocatesNothingWithEveryPathActive)
{
    FullPathSession session;
    ASSERT_TRUE(session.ok) << session.engine.io->getLastError();
    auto& engine = session.engine;
    auto& device = engine.device();
    device.setCallbackHook([](bool entering) { setCountingAllocations(entering); });
    session.start();
    // The framework's device manager sizes its own work buffer on the first block after a start
    // (one malloc); what the engine does is counted from the second block on.
    session.cycle();

    resetCountedAllocations();
    for (int i = 0; i < 10 * 48000 / 128; ++i)
        session.cycle();
    const long allocations = getCountedAllocations();
    device.setCallbackHook(nullptr);
    engine.io->stopRecording();

    EXPECT_EQ(allocations, 0);
    // Everything ran: ten seconds were recorded at 44.1 kHz and played, both analyzers measured.
    EXPECT_NEAR(static_cast<double>(engine.io->m_recordedSamples.load()), 441000.0, 200.0);
    // The position runs up to three prefetch blocks ahead of what was heard.
    EXPECT_NEAR(static_cast<double>(engine.io->getCurrentPosition()), 441000.0, 3 * 2048.0);
    EXPECT_GT(session.input.m_blockSizes.size(), 400u);
    EXPECT_GT(session.output.m_blockSizes.size(), 400u);
}

TEST(AudioIORealtime, SlowChainAndSlowAnalyzersNeverHoldUpTheCallback)
{
    auto config = deviceAt48k(128, true);
    config.clock = threadCpuSeconds;
    // The callback's own processor time, which a busy machine does not lengthen: the 1 ms
    // that a callback of 128 frames may take.
    config.slowCallback = 0.001;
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
#if !defined(ZELVANE_SANITIZED_BUILD)
    // A sanitizer makes every callback several times longer than the bound allows.
    EXPECT_EQ(engine.device().getSlowCallbacks(), 0);
#endif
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

// The counter that the real-time tests rely on sees every way of allocating that the engine's
// code or the framework's could take.
namespace
{
// Keeps the compiler from leaving out an allocation that is freed at once.
void* volatile g_sink = nullptr;
} // namespace

TEST(AudioIORealtime, TheAllocationCounterSeesEveryAllocator)
{
    struct Case
    {
        const char* name;
        std::function<void()> allocate;
    };
    const Case cases[] = {
        {"operator new",
         []
         {
             auto* p = new int(1);
             g_sink = p;
             delete p;
         }},
        {"malloc",
         []
         {
             g_sink = std::malloc(64);
             std::free(g_sink);
         }},
        {"calloc",
         []
         {
             g_sink = std::calloc(4, 16);
             std::free(g_sink);
         }},
        {"posix_memalign",
         []
         {
             void* p = nullptr;
             if (posix_memalign(&p, 64, 256) == 0)
                 g_sink = p;
             std::free(p);
         }},
        {"HeapBlock",
         []
         {
             juce::HeapBlock<float> block(256);
             g_sink = block.get();
         }},
        {"AudioBuffer",
         []
         {
             juce::AudioBuffer<float> buffer(2, 256);
             g_sink = buffer.getWritePointer(0);
         }},
        {"Signal32",
         []
         {
             velmor::audio::Signal32 signal(2, 256);
             g_sink = signal.getWritePointer(0);
         }},
    };
    for (const auto& c : cases)
    {
        if (std::string(c.name) == "posix_memalign" && !countsPosixMemalign())
            continue;
        resetCountedAllocations();
        setCountingAllocations(true);
        c.allocate();
        setCountingAllocations(false);
        EXPECT_GE(getCountedAllocations(), 1) << c.name;
    }
}

namespace
{
/** The ramp, but every tenth read stalls, as a chain that now and then waits for the disk. */
class StallingReader : public RampReader
{
public:
    StallingReader(double stallSeconds) : RampReader(2, 48000, int64_t(1) << 30), m_stall(stallSeconds) {}
    int read(velmor::audio::Signal32& block) override
    {
        if (++m_count % 10 == 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(m_stall));
        return RampReader::read(block);
    }

private:
    double m_stall;
    int m_count = 0;
};

/** Plays the stalling chain for the given time on a paced device; frames that broke the played
    ramp (0: it was played without a gap). */
int64_t playWithStalls(double stallSeconds, double playSeconds)
{
    TestEngine engine(deviceAt48k(128, true), AudioIO::Threads::running);
    if (!engine.io->connectSource(std::make_shared<StallingReader>(stallSeconds)))
        return -1;
    engine.device().startCapture();
    engine.io->play(0, {}, false);
    std::this_thread::sleep_for(std::chrono::duration<double>(playSeconds));
    engine.io->stopPlayback();
    // Stopped, not closed: the capture goes with the device.
    engine.device().stop();
    const auto& played = engine.device().getCapture()[0];
    const auto first = std::find_if(played.begin(), played.end(), [](float s) { return s != 0.0f; });
    const auto last = std::find_if(played.rbegin(), played.rend(), [](float s) { return s != 0.0f; }).base();
    if (first >= last)
        return -1;
    const std::vector<float> heard(first, last);
    const auto expected = rampFrameOf(heard.back()) - rampFrameOf(heard.front()) + 1;
    int64_t broken = firstRampBreak(heard, 0) >= 0 ? static_cast<int64_t>(heard.size()) - expected : 0;
    if (firstRampBreak(heard, 0) >= 0 && broken == 0)
        broken = 1;
    return std::abs(broken);
}
} // namespace

// A chain that stalls on every tenth read: the prefetch lead covers a 30 ms stall twice over,
// and what is played is the source without a gap.
TEST(AudioIORealtime, APrefetchLeadHidesA30MillisecondStallTwiceOver)
{
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(playWithStalls(0.060, 2.0), 0) << "run " << run;
}

// Measurement, not a check: the longest stall on every tenth read that plays without a gap.
TEST(AudioIORealtime, DISABLED_LongestStallThePrefetchLeadHides)
{
    for (const double stall : {0.030, 0.045, 0.060, 0.070, 0.080, 0.090, 0.100})
    {
        int clean = 0;
        for (int run = 0; run < 3; ++run)
            clean += playWithStalls(stall, 2.0) == 0 ? 1 : 0;
        std::printf("stall %.0f ms: %d of 3 runs without a gap\n", stall * 1000.0, clean);
    }
}
