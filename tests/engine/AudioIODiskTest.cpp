#include "engine/EngineAlerts.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

using namespace zelvane::test;

namespace
{
/** A capturing writer whose first write waits until the test releases it, as a disk that stalls. */
class StallingWriter : public CapturingWriter
{
public:
    int write(const velmor::audio::Signal32& block) override
    {
        if (!m_stalled.exchange(true))
            m_gate.hold();
        return CapturingWriter::write(block);
    }
    Gate m_gate;

private:
    std::atomic<bool> m_stalled{false};
};

struct Loss
{
    int64_t position;
    int64_t frames;
};

class LossListener : public AudioIO::Listener
{
public:
    void playbackStateChanged(std::shared_ptr<velmor::audio::BaseAudioReader>, PlaybackState) override {}
    void recordingInputLost(std::shared_ptr<velmor::audio::BaseAudioWriter>, int64_t position, int64_t frames) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_losses.push_back({position, frames});
    }
    std::vector<Loss> losses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_losses;
    }

private:
    std::mutex m_mutex;
    std::vector<Loss> m_losses;
};

class RecordedAlerts : public EngineAlerts
{
public:
    void showWarning(const juce::String& title, const juce::String& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alerts.push_back(title + ": " + message);
    }
    std::vector<juce::String> alerts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alerts;
    }

private:
    std::mutex m_mutex;
    std::vector<juce::String> m_alerts;
};

/** Puts a recording alert service in place for one scope. */
struct AlertScope
{
    AlertScope() : previous(EngineAlerts::replace(alerts)) {}
    ~AlertScope() { EngineAlerts::replace(previous); }
    std::shared_ptr<RecordedAlerts> alerts = std::make_shared<RecordedAlerts>();
    std::shared_ptr<EngineAlerts> previous;
};

constexpr int block = 512;
constexpr int64_t blocksPerSecond = 48000 / block + 1;
} // namespace

// The writer thread is stuck in its first write while 20 s of input arrive: the input ring holds
// them, and the take is whole once the disk comes back.
TEST(AudioIODisk, ATwentySecondStallLosesNothing)
{
    const AlertScope alerts;
    TestEngine engine(deviceAt48k(block), AudioIO::Threads::running);
    auto writer = std::make_shared<StallingWriter>();
    LossListener listener;
    engine.io->addListener(&listener);
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer)) << engine.io->getLastError();
    engine.device().setInputGenerator(rampInput);
    engine.io->record();
    int64_t steps = 0;
    // Enough for the first write, then 20 s more while the writer is stuck in it.
    for (; steps < 200; ++steps)
        engine.device().step();
    writer->m_gate.waitUntilHeld();
    for (int64_t i = 0; i < 20 * blocksPerSecond; ++i, ++steps)
        engine.device().step();
    writer->m_gate.release();
    engine.io->stopRecording();
    const auto recorded = writer->channel(0);
    EXPECT_EQ(static_cast<int64_t>(recorded.size()), steps * block);
    EXPECT_EQ(firstRampBreak(recorded, 0), -1);
    EXPECT_EQ(firstRampBreak(writer->channel(1), 1), -1);
    EXPECT_EQ(engine.io->getLostInputFrames(), 0);
    EXPECT_TRUE(listener.losses().empty());
    EXPECT_TRUE(alerts.alerts->alerts().empty());
    engine.io->removeListener(&listener);
}

// A stall longer than the ring holds drops input: the listeners and the user learn where the take
// has its gap and how long it is, and the audio on both sides of the gap is kept.
TEST(AudioIODisk, InputDroppedAfterALongStallIsReportedWithPlaceAndLength)
{
    const MarkedTranslation translation;
    const AlertScope alerts;
    TestEngine engine(deviceAt48k(block));
    auto writer = std::make_shared<CapturingWriter>();
    LossListener listener;
    engine.io->addListener(&listener);
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer)) << engine.io->getLastError();
    engine.device().setInputGenerator(rampInput);
    engine.io->record();
    for (int i = 0; i < 10; ++i)
        engine.cycle();
    // The writer thread stands still for 70 s of input.
    const int64_t stalled = 70 * blocksPerSecond;
    for (int64_t i = 0; i < stalled; ++i)
        engine.device().step();
    const int64_t lost = engine.io->getLostInputFrames();
    // At least 60 s were held.
    EXPECT_LE(lost, (stalled * block) - 60 * 48000);
    EXPECT_GT(lost, 0);
    engine.io->runWriterStep();
    for (int i = 0; i < 10; ++i)
        engine.cycle();
    engine.io->stopRecording();

    const int64_t kept = 10 * block + stalled * block - lost;
    const auto losses = listener.losses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].position, kept);
    EXPECT_EQ(losses[0].frames, lost);
    const auto recorded = writer->channel(0);
    ASSERT_EQ(static_cast<int64_t>(recorded.size()), kept + 10 * block);
    EXPECT_EQ(firstRampBreak(recorded, 0), kept);
    const std::vector<float> after(recorded.begin() + kept, recorded.end());
    EXPECT_EQ(rampFrameOf(after[0]), (kept + lost) % 100000);
    EXPECT_EQ(firstRampBreak(after, 0), -1);
    EXPECT_TRUE(engine.io->getLastError().startsWith("<")) << engine.io->getLastError();
    EXPECT_TRUE(engine.io->getLastError().contains(juce::String(lost / 48000.0, 3))) << engine.io->getLastError();
    EXPECT_TRUE(engine.io->getLastError().contains(juce::String(kept / 48000.0, 3))) << engine.io->getLastError();
    EXPECT_EQ(alerts.alerts->alerts().size(), 1u);
    engine.io->removeListener(&listener);
}
