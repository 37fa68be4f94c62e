#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "tests/engine/RecordedDesktop.h"
#include "tests/model/content/ContentTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using velmor::audio::AudioIO;
using velmor::audio::EngineDesktop;
using velmor::audio::PlaybackState;
using velmor::audio::RecordingState;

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

constexpr int block = 512;
constexpr int64_t blocksPerSecond = 48000 / block + 1;
} // namespace

// The writer thread is stuck in its first write while 20 s of input arrive: the input ring holds
// them, and the take is whole once the disk comes back.
TEST(AudioIODisk, ATwentySecondStallLosesNothing)
{
    const DesktopScope alerts;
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
    EXPECT_TRUE(alerts.desktop->alerts().empty());
    engine.io->removeListener(&listener);
}

// A stall longer than the ring holds drops input: the listeners and the user learn where the take
// has its gap and how long it is, and the audio on both sides of the gap is kept.
TEST(AudioIODisk, InputDroppedAfterALongStallIsReportedWithPlaceAndLength)
{
    const MarkedTranslation translation;
    const DesktopScope alerts;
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
    EXPECT_EQ(alerts.desktop->alerts().size(), 1u);
    engine.io->removeListener(&listener);
}

namespace
{
int diskFullFailures = 0;

void check(bool condition, const std::string& what)
{
    checkInChild(condition, what, diskFullFailures);
}

/** Records into a clip's temporary storage whose files may not grow past 1 MB, as on a full disk. */
void recordUntilTheDiskIsFull()
{
    limitFileSizes(1000000);

    const DesktopScope alerts;
    auto manager = std::make_shared<velmor::audio::TemporarySegmentManager>();
    auto region = manager->create(manager, velmor::audio::NumberFormat::float32);
    region->setFormat(formatOf(2, 48000));
    TestEngine engine(deviceAt48k(4096));
    check(engine.io->arm(formatOf(2, 48000), region->createAudioWriter()), "armed");
    engine.device().setInputGenerator(rampInput);
    engine.io->record();
    int cycles = 0;
    for (; cycles < 200 && engine.io->getRecordingState() == RecordingState::Recording; ++cycles)
        engine.cycle();
    check(engine.io->getRecordingState() == RecordingState::Idle, "the full disk stops the recording");
    engine.io->stopRecording();
    engine.io->disarm();

    const int64_t stored = region->getLength();
    check(stored > 0 && stored < int64_t(cycles) * 4096, "part of the take reached the file");
    check(engine.io->m_recordedSamples.load() == stored,
          "the recorded count is what was stored: " + std::to_string(engine.io->m_recordedSamples.load()) + " vs " +
              std::to_string(stored));
    const auto error = engine.io->getLastError();
    check(error.contains("disk full") && error.contains(juce::String(stored / 48000.0, 3)) &&
              error.contains("File too large"),
          "the message says what happened and what was kept: " + error.toStdString());
    check(alerts.desktop->alerts().size() == 1, "the user is told once");

    std::vector<velmor::audio::AudioSegment> segments;
    try
    {
        segments = manager->commitWritten(region);
    }
    catch (const std::exception& e)
    {
        check(false, std::string("commit keeps what was written: ") + e.what());
        return;
    }
    check(segments.size() == 2, "one segment per channel");
    check(region->isCommitted() && region->getLength() == stored, "the region is committed whole");
    auto reader = region->createAudioReader(0);
    velmor::audio::Signal32 block(2, static_cast<int>(stored));
    reader->read(block);
    bool exact = true;
    for (int c = 0; c < 2; ++c)
        for (int64_t i = 0; i < stored; ++i)
            exact = exact && block.getReadPointer(c)[i] == rampSample(i, c);
    check(exact, "the committed take reads back exactly");
}
} // namespace

// A disk that fills mid-take: the recording stops and says so, the count is what was stored, and
// everything stored is committed and reads back.
TEST(AudioIODisk, AFullDiskKeepsEverythingWrittenAndSaysSo)
{
    zelvane::test::TemporaryFolderScope folder;
    // A program of its own: a forked child of a process whose other tests left threads ending
    // cannot start the engine's threads safely.
    expectCleanRunInNewProcess(recordUntilTheDiskIsFull, diskFullFailures);
}

// The device restarts while the writer thread is stuck in a write: the input the old device
// delivered goes to the record queue, but only the writer thread hands it to the writer.
TEST(AudioIODisk, ADeviceRestartLeavesTheWritingToTheWriterThread)
{
    TestEngine engine(deviceAt48k(block), AudioIO::Threads::running);
    auto writer = std::make_shared<StallingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer)) << engine.io->getLastError();
    engine.device().setInputGenerator(rampInput);
    engine.io->record();
    int64_t frames = 0;
    for (int i = 0; i < 200; ++i, frames += block)
        engine.device().step();
    writer->m_gate.waitUntilHeld();
    for (int i = 0; i < 200; ++i, frames += block)
        engine.device().step();
    auto setup = engine.devices.manager.getAudioDeviceSetup();
    setup.bufferSize = 256;
    ASSERT_EQ(engine.devices.manager.setAudioDeviceSetup(setup, true), "");
    for (int i = 0; i < 10; ++i, frames += 256)
        engine.device().step();
    writer->m_gate.release();
    engine.io->stopRecording();
    const auto recorded = writer->channel(0);
    EXPECT_EQ(static_cast<int64_t>(recorded.size()), frames);
    EXPECT_EQ(firstRampBreak(recorded, 0), -1);
    ASSERT_EQ(writer->threads().size(), 1u);
    EXPECT_NE(writer->threads()[0], std::this_thread::get_id());
    EXPECT_EQ(writer->mostInFlight(), 1);
}

// Quitting while the writer is stuck in a write returns after the bound; what was still queued is
// reported lost, and the stuck write, once it returns, leaves without touching the gone engine
// and frees its thread's worker.
TEST(AudioIODisk, QuittingWithAStuckWriterReturnsWithinTheBound)
{
    const DesktopScope alerts;
    auto writer = std::make_shared<StallingWriter>();
    LossListener listener;
    int64_t frames = 0;
    std::chrono::steady_clock::duration quitting{};
    std::weak_ptr<const void> worker;
    {
        TestEngine engine(deviceAt48k(block), AudioIO::Threads::running);
        engine.io->m_shutdownWait = std::chrono::milliseconds(300);
        engine.io->addListener(&listener);
        ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer)) << engine.io->getLastError();
        engine.device().setInputGenerator(rampInput);
        engine.io->record();
        for (int i = 0; i < 200; ++i, frames += block)
            engine.device().step();
        writer->m_gate.waitUntilHeld();
        for (int i = 0; i < 100; ++i, frames += block)
            engine.device().step();
        worker = engine.io->writerThreadLifetime();
        const auto start = std::chrono::steady_clock::now();
        engine.io.reset();
        quitting = std::chrono::steady_clock::now() - start;
    }
    EXPECT_LT(quitting, std::chrono::seconds(2));
    EXPECT_FALSE(worker.expired());
    writer->m_gate.release();
    for (int i = 0; i < 500 && !worker.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(worker.expired());
    const auto written = static_cast<int64_t>(writer->channel(0).size());
    EXPECT_GT(written, 0);
    const auto losses = listener.losses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].position, written);
    EXPECT_EQ(losses[0].frames + written, frames);
    EXPECT_EQ(writer->blockSizes().size(), 1u);
}

/** A source whose first read waits until the test releases it, as a file on a hung mount. */
class BlockingReader : public RampReader
{
public:
    BlockingReader() : RampReader(2, 48000, int64_t(1) << 30) {}
    int read(velmor::audio::Signal32& block) override
    {
        if (!m_blocked.exchange(true))
            m_gate.hold();
        return RampReader::read(block);
    }
    Gate m_gate;

private:
    std::atomic<bool> m_blocked{false};
};

// Quitting while the prefetch thread is stuck in a source read returns after the bound; the read,
// once it returns, leaves without touching the gone engine and lets the source go.
TEST(AudioIODisk, QuittingWithAStuckSourceReadReturnsWithinTheBound)
{
    auto reader = std::make_shared<BlockingReader>();
    // Without a bound, quitting would wait for this release.
    std::promise<void> released;
    std::thread watchdog(
        [&reader, future = released.get_future()]
        {
            future.wait_for(std::chrono::seconds(5));
            reader->m_gate.release();
        });
    std::chrono::steady_clock::duration quitting{};
    std::weak_ptr<const void> worker;
    {
        TestEngine engine(deviceAt48k(block), AudioIO::Threads::running);
        engine.io->m_shutdownWait = std::chrono::milliseconds(300);
        ASSERT_TRUE(engine.io->connectSource(reader)) << engine.io->getLastError();
        engine.io->play(0, {}, false);
        reader->m_gate.waitUntilHeld();
        worker = engine.io->prefetchThreadLifetime();
        const auto start = std::chrono::steady_clock::now();
        engine.io.reset();
        quitting = std::chrono::steady_clock::now() - start;
    }
    EXPECT_LT(quitting, std::chrono::seconds(2));
    released.set_value();
    watchdog.join();
    // The stuck read ends and its thread drops the source and frees its worker.
    for (int i = 0; i < 500 && (reader.use_count() > 1 || !worker.expired()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(reader.use_count(), 1);
    EXPECT_TRUE(worker.expired());
}

// The engine's own desktop draws nothing: a warning goes to the error stream, from any thread.
TEST(EngineDesktop, TheDefaultWarnsWithoutADisplay)
{
    const auto previous = EngineDesktop::replace(nullptr);
    testing::internal::CaptureStderr();
    std::thread([] { EngineDesktop::current()->showWarning("Title", "Message"); }).join();
    EngineDesktop::current()->setScreenSaverEnabled(false);
    const auto written = testing::internal::GetCapturedStderr();
    EngineDesktop::replace(previous);
    EXPECT_EQ(written, "Title: Message\n");
}
