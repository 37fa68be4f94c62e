/*
 * Checks RetouchTask, which writes a processor's output over the selected range without changing
 * the length of the clip. The retouch() helper starts the task on the fixture's clip and waits for
 * its end, and the tests then compare samples, anchors, undo steps and events. The processors are
 * mostly timing helpers with a known gain and latency. One test uses the real RetouchProcessor to
 * show that audio outside its selection comes through unchanged.
 */
#include "model/tasks/RetouchTask.h"

#include "model/clip/AudioClipCommandInfo.h"
#include "neural/selection/RetouchProcessor.h"
#include "neural/selection/TimeFrequencyGeometry.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using velmor::Anchor;
using velmor::AnchorType;
using velmor::Selection;
using velmor::audio::RetouchTask;

namespace
{
class RetouchTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_clip = makeClip(2, 44100.0, 30000, rampValue);
        m_clip->addListener(&m_listener);
    }

    void retouch(const Selection& selection, std::shared_ptr<velmor::audio::BaseAudioProcessor> processor)
    {
        m_clip->startTask(std::make_shared<RetouchTask>(m_clip, selection, std::move(processor)));
        // The total grows with each call because the listener never forgets earlier ends. A failed
        // wait leaves only this helper, not the calling test.
        ASSERT_TRUE(m_listener.waitForEnds(++m_ends));
    }

    TemporaryFolderScope m_folder;
    std::shared_ptr<AudioClip> m_clip;
    RecordingListener m_listener;
    int m_ends = 0;
};
} // namespace

TEST_F(RetouchTaskTest, WritesExactlyTheSelectionAlsoWithLatency)
{
    // 5000 samples of latency is half the selected range, so a large part of the result arrives
    // after the input has ended.
    for (const int latency : {0, 300, 5000})
    {
        // Each latency needs a clip that has not been halved yet. The listener stays the same,
        // which is why the started event is taken from the back.
        SetUp();
        // This region lies inside the selection, from 12000 to 12500. The length does not change,
        // so neither its start nor its length may move.
        m_clip->appendAnchor(std::make_shared<Anchor>(AnchorType::regionMarker, 12000, 500));
        const Signal32 original = readClip(*m_clip, 0, 30000, 2);
        retouch(timeSelection(10000, 20000), std::make_shared<TimingProcessor>(0.5f, 0, latency));
        ASSERT_TRUE(m_listener.eventsOf("failed").empty());
        EXPECT_EQ(m_clip->getLength(), 30000);
        const Signal32 after = readClip(*m_clip, 0, 30000, 2);
        // Stays 512 samples away from both ends of the range, where the joints are faded. Halving
        // is exact in float, so equality can be asked for.
        for (int i = 10512; i < 19488; ++i)
            ASSERT_EQ(after.getReadPointer(1)[i], 0.5f * original.getReadPointer(1)[i]) << latency << " at " << i;
        const auto anchors = anchorKeys(*m_clip);
        ASSERT_EQ(anchors.size(), 1u);
        EXPECT_EQ(std::get<1>(anchors[0]), 12000);
        EXPECT_EQ(std::get<2>(anchors[0]), 500);
        EXPECT_EQ(m_listener.eventsOf("started").back().text, "Retouch");
    }
}

TEST_F(RetouchTaskTest, RecordsIdEightWithoutProcessorState)
{
    retouch(timeSelection(100, 200), std::make_shared<TimingProcessor>(1.0f, 0, 0));
    EXPECT_EQ(m_clip->getUndoNames(), (std::list<std::string>{"Retouch"}));
    // Built directly with no processor, so this checks the information itself and not the step on
    // the clip. Property 1 holds the command id and property 2, the processor state, must be
    // absent.
    const auto information = velmor::audio::AudioClipCommandInfo::create(velmor::audio::AudioClipCommandId::Retouch,
                                                                         timeSelection(100, 200), nullptr);
    EXPECT_EQ(information.getProperty<velmor::audio::AudioClipCommandId>(1),
              velmor::audio::AudioClipCommandId::Retouch);
    EXPECT_FALSE(information.hasProperty(2));
}

// Start and end are equal, so nothing is written, yet the user's command still shows up as one
// step.
TEST_F(RetouchTaskTest, AnEmptyRangeRecordsAStepAndKeepsTheAudio)
{
    const Signal32 original = readClip(*m_clip, 0, 30000, 2);
    retouch(timeSelection(5000, 5000), std::make_shared<TimingProcessor>(0.5f, 0, 0));
    EXPECT_EQ(m_clip->getUndoNames().size(), 1u);
    const Signal32 after = readClip(*m_clip, 0, 30000, 2);
    for (int i = 0; i < 30000; ++i)
        ASSERT_EQ(after.getReadPointer(0)[i], original.getReadPointer(0)[i]);
}

TEST_F(RetouchTaskTest, CancellingLeavesClipAndHistoryUnchanged)
{
    const State before = stateOf(*m_clip);
    auto task =
        std::make_shared<RetouchTask>(m_clip, timeSelection(0, 20000), std::make_shared<TimingProcessor>(0.5f, 0, 0));
    // Cancelled before it starts, so no timing is involved. The task must still report an end, or
    // the wait below would never be satisfied.
    task->cancel();
    m_clip->startTask(task);
    ASSERT_TRUE(m_listener.waitForEnds(1));
    ASSERT_EQ(m_listener.eventsOf("failed").size(), 1u);
    EXPECT_EQ(m_listener.eventsOf("failed")[0].text, "");
    EXPECT_TRUE(stateOf(*m_clip) == before);
    EXPECT_TRUE(m_clip->getUndoNames().empty());
}

TEST_F(RetouchTaskTest, ARetouchProcessorOutsideItsSelectionLeavesTheSamplesBitForBit)
{
    // The selection lies far after the range, so every frame passes untouched, through the
    // processor's own held-back frames.
    m_clip = makeClip(1, 44100.0, 30000, sine(700.0, 44100.0));
    m_clip->addListener(&m_listener);
    const Signal32 original = readClip(*m_clip, 0, 30000, 1);
    auto processor = std::make_shared<velmor::audio::RetouchProcessor>();
    // The format is set before the geometry and the reset comes last, so the processor starts
    // without frames from earlier audio.
    processor->setFormat(makeFormat(1), makeFormat(1));
    velmor::audio::TimeFrequencyGeometry geometry;
    // A closed rectangle from 1000 to 2000 Hz. It begins at 10000000, while the clip ends at
    // 30000.
    geometry.startPath(10000000, 1000.0f);
    geometry.addLineTo(10100000, 1000.0f);
    geometry.addLineTo(10100000, 2000.0f);
    geometry.addLineTo(10000000, 2000.0f);
    geometry.closePath();
    processor->setSelectionGeometry(geometry);
    processor->reset();
    retouch(timeSelection(10000, 20000), processor);
    ASSERT_TRUE(m_listener.eventsOf("failed").empty());
    const Signal32 after = readClip(*m_clip, 0, 30000, 1);
    for (int i = 10512; i < 19488; ++i)
        ASSERT_EQ(after.getReadPointer(0)[i], original.getReadPointer(0)[i]) << i;
}

// The sample rate matches this time, but the processor is set up for one channel and the clip has
// two. The refusal must also leave no change open.
TEST_F(RetouchTaskTest, AProcessorSetUpForOtherAudioIsRefused)
{
    auto processor = std::make_shared<TimingProcessor>(0.5f, 0, 0);
    processor->setFormat(makeFormat(1, 44100.0), makeFormat(1, 44100.0));
    const State before = stateOf(*m_clip);
    retouch(timeSelection(100, 2000), processor);
    ASSERT_EQ(m_listener.eventsOf("failed").size(), 1u);
    EXPECT_TRUE(stateOf(*m_clip) == before);
    EXPECT_FALSE(m_clip->commitChange());
}
