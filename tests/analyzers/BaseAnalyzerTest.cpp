/*
 * Checks how the analyzer queues audio and hands it to analysis in blocks, along with its reset,
 * settings and panel behaviour. Tests feed the producer side through addAudio, write or a running
 * engine, and call timerCallback by hand as the analysis step; the capturing panel records block
 * sizes, samples and positions. The audio is a ramp computed from frame number and channel, so
 * lost, repeated or reordered samples show up as a break. At 48000 Hz a block is 960 frames, which
 * explains the expected counts at that rate.
 */
#include "analyzers/BaseAnalyzer.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;

using velmor::ui::DockableComponent;
using velmor::ui::PropertyEditor;

using namespace velmor::analyzers;

using namespace zelvane::test;
using velmor::audio::Signal32;

namespace
{
/** The engine tests' capturing tap as a panel, settings button and docking included. */
using CapturingPanel = CapturingTap<BaseAnalyzer>;

// Frame i of the block carries the ramp's value for frame from + i, so blocks made with
// consecutive starts join without a break, as rampBlock(0, 1000) and rampBlock(1000, 1000) do.
Signal32 rampBlock(int64_t from, int n, int channels = 2)
{
    Signal32 block(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            block.getWritePointer(c)[i] = rampSample(from + i, c);
    return block;
}

// The expected capture of channel 0 when analysis starts at frame 0.
std::vector<float> rampRun0(int n)
{
    std::vector<float> result;
    for (int i = 0; i < n; ++i)
        result.push_back(rampSample(i, 0));
    return result;
}
} // namespace

TEST(BaseAnalyzer, SilenceWithoutAFormatIsNeverQueuedNorAnalysed)
{
    CapturingPanel analyzer;
    analyzer.addAudio(Signal32(2, 4096), true, 0);
    analyzer.timerCallback();
    EXPECT_EQ(analyzer.getQueuedFrames(), 0);
    EXPECT_TRUE(analyzer.m_blockSizes.empty());
}

TEST(BaseAnalyzer, BlockAndHopAreTwentyMilliseconds)
{
    struct Case
    {
        double rate;
        int block;
    };
    // 44100 * 0.02 is 882 and 48000 * 0.02 is 960; 11025 * 0.02 is 220.5, where the fraction is
    // dropped.
    for (const auto& c : {Case{44100, 882}, Case{48000, 960}, Case{11025, 220}})
    {
        CapturingPanel analyzer;
        analyzer.setFormat(formatOf(2, c.rate));
        EXPECT_EQ(analyzer.getBlockSize(), c.block) << c.rate;
        EXPECT_EQ(analyzer.getHopSize(), c.block) << c.rate;
    }
}

TEST(BaseAnalyzer, AStepAnalysesOnlyWhenMoreThanABlockIsQueued)
{
    struct Case
    {
        int queued;
        size_t analysed;
        int64_t left;
    };
    // Exactly 960 queued frames stay queued, and one more releases a block. 2881 is three blocks
    // and one frame, so a single step must analyse several blocks when they are there.
    for (const auto& c : {Case{959, 0, 959}, Case{960, 0, 960}, Case{961, 1, 1}, Case{2881, 3, 1}})
    {
        CapturingPanel analyzer;
        analyzer.setFormat(formatOf(2, 48000));
        analyzer.addAudio(rampBlock(0, c.queued), false, c.queued);
        analyzer.timerCallback();
        EXPECT_EQ(analyzer.m_blockSizes.size(), c.analysed) << c.queued;
        EXPECT_EQ(analyzer.getQueuedFrames(), c.left) << c.queued;
    }
}

TEST(BaseAnalyzer, DeliversEverySampleOnceInOrderInTwentyMillisecondBlocks)
{
    CapturingPanel analyzer;
    analyzer.setFormat(formatOf(2, 48000));
    int64_t written = 0;
    // Producer blocks of an awkward size, analysis steps in between.
    for (int i = 0; i < 300; ++i)
    {
        analyzer.addAudio(rampBlock(written, 733), false, written + 733);
        written += 733;
        if (i % 3 == 0)
            analyzer.timerCallback();
    }
    // Picks up the writes made since the last step in the loop. Of the 219900 frames written, 229
    // blocks are then analysed and 60 frames stay queued.
    analyzer.timerCallback();
    ASSERT_FALSE(analyzer.m_samples.empty());
    // Comparing with an equally long vector of 960s checks the size of every block, however many
    // there were.
    EXPECT_EQ(analyzer.m_blockSizes, std::vector<int>(analyzer.m_blockSizes.size(), 960));
    EXPECT_EQ(firstRampBreak(analyzer.m_samples, 0), -1);
    EXPECT_EQ(analyzer.m_samples[0], rampSample(0, 0));
    // Captured and still queued frames together must equal what was written, which also catches a
    // loss at the end that the ramp check cannot see.
    EXPECT_EQ(static_cast<int64_t>(analyzer.m_samples.size()) + analyzer.getQueuedFrames(), written);
}

TEST(BaseAnalyzer, EngineOutputReachesTheAnalyzerWholeAndInOrder)
{
    TestEngine engine;
    CapturingPanel analyzer;
    // The test never calls setFormat itself: the format has to reach the analyzer through the
    // engine, as the 960-frame blocks expected below confirm.
    engine.io->addAnalyzer(AudioIO::Output, &analyzer);
    ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, int64_t(1) << 22)));
    engine.io->play(0, {}, false);
    for (int i = 0; i < 400; ++i)
    {
        engine.cycle();
        if (i % 4 == 0)
            analyzer.timerCallback();
    }
    // Guards the checks that follow, which would prove little on a short capture; 100000 samples
    // are more than 104 blocks.
    ASSERT_GT(analyzer.m_samples.size(), 100000u);
    EXPECT_EQ(analyzer.m_samples[0], rampSample(0, 0));
    EXPECT_EQ(firstRampBreak(analyzer.m_samples, 0), -1);
    EXPECT_EQ(analyzer.m_blockSizes, std::vector<int>(analyzer.m_blockSizes.size(), 960));
    // The panel is declared after the engine and so destroyed before it; removing it first keeps
    // the engine from holding a pointer to a dead panel.
    engine.io->removeAnalyzer(&analyzer);
}

TEST(BaseAnalyzer, MoreThanASecondQueuedIsDroppedAndReportedOnce)
{
    struct Case
    {
        int queued;
        bool dropped;
    };
    // Exactly one second is still accepted. That case ends with 48100 frames queued, so the second
    // block may take the total past a second without a drop.
    for (const auto& c : {Case{48000, false}, Case{48001, true}})
    {
        CapturingPanel analyzer;
        analyzer.setFormat(formatOf(2, 48000));
        analyzer.addAudio(rampBlock(0, c.queued), false, 0);
        analyzer.addAudio(rampBlock(c.queued, 100), false, 0);
        // Capturing starts after both addAudio calls, so the message must be printed later, on the
        // side that reads the queue.
        testing::internal::CaptureStderr();
        const auto queued = analyzer.getQueuedFrames();
        analyzer.timerCallback();
        const auto printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(queued, c.dropped ? 100 : c.queued + 100) << c.queued;
        EXPECT_EQ(printed, c.dropped ? "Analyzer queue overflow occurred\n" : "") << c.queued;
        if (c.dropped)
        {
            // The 100 frames left are less than a block, so the step analyses nothing.
            EXPECT_EQ(analyzer.m_samples.size(), 0u);
        }
        else
            EXPECT_EQ(analyzer.m_samples[0], rampSample(0, 0));
    }
}

TEST(BaseAnalyzer, AtRestOnSilenceDropsSilentBlocksUntilSoundArrives)
{
    CapturingPanel analyzer;
    analyzer.setFormat(formatOf(2, 48000));
    // Together with 961 frames this makes the first step analyse one block, leave one frame queued
    // and suspend the analysis.
    analyzer.m_result = false;
    analyzer.addAudio(rampBlock(0, 961), false, 961);
    analyzer.timerCallback();
    ASSERT_TRUE(analyzer.isAnalysisSuspended());
    analyzer.addAudio(Signal32(2, 2000), true, 2961);
    // The one frame is the earlier leftover; none of the 2000 silent frames were queued.
    EXPECT_EQ(analyzer.getQueuedFrames(), 1);
    analyzer.timerCallback();
    EXPECT_EQ(analyzer.m_blockSizes.size(), 1u);
    analyzer.m_result = true;
    // With the leftover frame this makes 961, just enough for one more block.
    analyzer.addAudio(rampBlock(961, 960), false, 3921);
    // Checked before the next step: the arrival of sound in addAudio ends the suspension, not
    // timerCallback.
    EXPECT_FALSE(analyzer.isAnalysisSuspended());
    analyzer.timerCallback();
    EXPECT_EQ(analyzer.m_blockSizes.size(), 2u);
    // 961 + 2000 + 960: the position still counts the silent frames that never entered the queue.
    EXPECT_EQ(analyzer.m_positions.back(), 3921);
}

TEST(BaseAnalyzer, WriteAdvancesThePositionOnlyWhilePlaying)
{
    struct Case
    {
        PlaybackState state;
        int64_t expected;
    };
    for (const auto& c :
         {Case{PlaybackState::Stopped, 0}, Case{PlaybackState::Paused, 0}, Case{PlaybackState::Playing, 2000}})
    {
        CapturingPanel analyzer;
        analyzer.setFormat(formatOf(2, 48000));
        analyzer.m_playbackState.store(c.state);
        // Two writes of 1000 frames release two blocks in each state, so a position is recorded
        // even when stopped. While playing it is 2000, all that was written, and not 1920, the end
        // of the last block.
        analyzer.write(rampBlock(0, 1000));
        analyzer.write(rampBlock(1000, 1000));
        analyzer.timerCallback();
        ASSERT_FALSE(analyzer.m_positions.empty());
        EXPECT_EQ(analyzer.m_positions.back(), c.expected) << static_cast<int>(c.state);
    }
}

TEST(BaseAnalyzer, SettingsButtonShowsOnlyWithSettingsInTheLowerLeftCorner)
{
    struct WithSettings : CapturingPanel
    {
        bool hasSettings() const override { return true; }
    };
    CapturingPanel plain;
    WithSettings configurable;
    for (BaseAnalyzer* analyzer : {static_cast<BaseAnalyzer*>(&plain), static_cast<BaseAnalyzer*>(&configurable)})
        analyzer->setSize(300, 200);
    EXPECT_FALSE(plain.getSettingsButton().isVisible());
    EXPECT_TRUE(configurable.getSettingsButton().isVisible());
    // The 28-pixel square touches the bottom edge, 200 - 28 = 172, and sits 4 pixels from the
    // left.
    EXPECT_EQ(configurable.getSettingsButton().getBounds(), juce::Rectangle<int>(4, 172, 28, 28));
}

TEST(BaseAnalyzer, DoubleClickResets)
{
    CapturingPanel analyzer;
    analyzer.setFormat(formatOf(2, 48000));
    // Fewer frames than a block and no analysis step, so only the reset can empty the queue.
    analyzer.addAudio(rampBlock(0, 500), false, 500);
    analyzer.mouseDoubleClick(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f,
                                               0.0f, 0.0f, 0.0f, &analyzer, &analyzer, juce::Time(), {}, juce::Time(),
                                               2, false));
    EXPECT_EQ(analyzer.getQueuedFrames(), 0);
}

// A reset (a double-click) while a producer writes: the ring is emptied from the consumer side,
// so every block analysed afterwards still holds consecutive samples.
TEST(BaseAnalyzer, AResetWhileAProducerWritesKeepsTheQueueWhole)
{
    CapturingPanel analyzer;
    analyzer.setFormat(formatOf(2, 48000));
    std::atomic<bool> done{false};
    std::thread producer(
        [&]
        {
            int64_t frame = 0;
            Signal32 block(2, 4096);
            while (!done.load())
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 4096; ++i)
                        block.getWritePointer(c)[i] = rampSample(frame + i, c);
                analyzer.addAudio(block, false, frame);
                frame += 4096;
                // Yielding above half a second only slows the producer down and sets no limit, so
                // the queue may still overflow; the checks below allow for that.
                if (analyzer.getQueuedFrames() > 24000)
                    std::this_thread::yield();
            }
        });
    int64_t broken = 0, analysed = 0;
    for (int i = 0; i < 3000; ++i)
    {
        // The reset runs on the thread that also calls timerCallback, while the producer may be in
        // the middle of addAudio.
        analyzer.reset();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        analyzer.timerCallback();
        size_t start = 0;
        // Each block is checked on its own, because a reset or a drop may leave a gap between two
        // blocks but never inside one.
        for (const int size : analyzer.m_blockSizes)
        {
            std::vector<float> samples(analyzer.m_samples.begin() + static_cast<std::ptrdiff_t>(start),
                                       analyzer.m_samples.begin() + static_cast<std::ptrdiff_t>(start) + size);
            broken += firstRampBreak(samples, 0) >= 0 ? 1 : 0;
            start += static_cast<size_t>(size);
            ++analysed;
        }
        // Both are cleared together, since start walks through m_samples by the sizes in
        // m_blockSizes from 0 in each round.
        analyzer.m_blockSizes.clear();
        analyzer.m_samples.clear();
    }
    // Has to come before join, as the producer's loop ends only on this flag.
    done.store(true);
    producer.join();
    // Without any analysed block the count of broken ones would be 0 for no reason.
    EXPECT_GT(analysed, 0);
    EXPECT_EQ(broken, 0) << "of " << analysed << " blocks";
}

// A reset from another thread leaves the ring to its consumer: what was queued before it is
// skipped at the next analysis step, and what came after it is analysed.
TEST(BaseAnalyzer, AResetFromAnotherThreadIsCarriedOutByTheConsumer)
{
    CapturingPanel analyzer;
    analyzer.setFormat(formatOf(2, 48000));
    analyzer.addAudio(rampBlock(0, 5000), false, 5000);
    // Joining at once means the reset has returned before the next line, so the 5000 frames seen
    // there were left in place on purpose and not by timing.
    std::thread([&] { analyzer.reset(); }).join();
    EXPECT_EQ(analyzer.getQueuedFrames(), 5000);
    analyzer.addAudio(rampBlock(5000, 2000), false, 7000);
    analyzer.timerCallback();
    // The 2000 later frames give two blocks and leave 80. Had the older 5000 not been skipped, the
    // 7000 frames would have given seven blocks.
    ASSERT_EQ(analyzer.m_blockSizes, (std::vector<int>{960, 960}));
    EXPECT_EQ(rampFrameOf(analyzer.m_samples.front()), 5000);
    EXPECT_EQ(firstRampBreak(analyzer.m_samples, 0), -1);
}

namespace
{
/** Notes whether settingsChanged ran under the analyzer's lock. */
class SettingsAnalyzer : public CapturingPanel
{
public:
    void settingsChanged() override
    {
        bool free = false;
        // The attempt runs on a helper thread because the calling thread may hold the lock
        // already: there try_lock would be undefined for a std::mutex and would succeed for a
        // recursive one. The join makes free readable afterwards without a race.
        std::thread(
            [&]
            {
                free = m_mutex.try_lock();
                if (free)
                    m_mutex.unlock();
            })
            .join();
        m_changes.push_back(!free);
    }
    /** One entry per call: true when the lock was held. */
    std::vector<bool> m_changes;
};
} // namespace

// The base gives every analyzer a dockable panel that may go anywhere, the time format, and an
// Apply of the settings dialog that re-applies the settings under the analyzer's lock.
TEST(BaseAnalyzer, IsADockablePanelWithTimeFormatAndAppliesItsSettingsUnderTheLock)
{
    SettingsAnalyzer analyzer;
    auto* dockable = dynamic_cast<DockableComponent*>(&analyzer);
    ASSERT_NE(dockable, nullptr);
    EXPECT_EQ(dockable->m_allowedPositions.size(), 5u);
    auto* listener = dynamic_cast<PropertyEditor::Listener*>(&analyzer);
    ASSERT_NE(listener, nullptr);
    // Called through the listener interface, as a settings dialog would; the single true entry
    // shows one settingsChanged call, made with the lock held.
    listener->onApply(nullptr, &analyzer.m_settings);
    EXPECT_EQ(analyzer.m_changes, std::vector<bool>{true});

    velmor::TimeFormatSettings format;
    format.format = 2;
    format.tempo = 90.0;
    format.beatsPerBar = 3;
    analyzer.setTimeFormat(format);
    EXPECT_EQ(analyzer.getTimeFormat().format, 2);
    EXPECT_EQ(analyzer.getTimeFormat().tempo, 90.0);
    EXPECT_EQ(analyzer.getTimeFormat().beatsPerBar, 3);
}

// A rate too low for a 20 ms block leaves the block size at 0: everything queued is analysed at
// once as one block.
TEST(BaseAnalyzer, WithoutABlockSizeEverythingQueuedIsOneBlock)
{
    CapturingPanel analyzer;
    // 20 * 0.02 is 0.4, which is cut to a block size of 0.
    analyzer.setFormat(formatOf(2, 20));
    ASSERT_EQ(analyzer.getBlockSize(), 0);
    analyzer.addAudio(rampBlock(0, 30), false, 30);
    analyzer.timerCallback();
    // No frame stays behind here, unlike with a real block size, where a step needs more than a
    // full block.
    EXPECT_EQ(analyzer.m_blockSizes, std::vector<int>{30});
    EXPECT_EQ(analyzer.m_samples, rampRun0(30));
    EXPECT_EQ(analyzer.getQueuedFrames(), 0);
}
