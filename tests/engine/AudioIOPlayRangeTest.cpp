// The play range given without starting playback: a running playback ends at its end, and a stop
// returns to a start the range keeps.

#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using velmor::audio::PlaybackState;

namespace audioIOPlayRangeTest
{
using namespace zelvane::test;
using velmor::types::Range;

// Each case starts at 1000 without a range and sets one after the first block. The stored start
// survives only if it lies inside the new range; otherwise it becomes the range's start.
TEST(AudioIOPlayRange, ARangeSetWhilePlayingEndsPlaybackAtItsEndAndKeepsTheStartInside)
{
    struct Case
    {
        const char* what;
        Range<int64_t> range;
        int64_t start; // the stored start afterwards
    };
    // The end is exclusive: with {0, 1000} a start of 1000 is already outside and moves to 0.
    const Case cases[] = {
        {"the start inside stays", {0, 12000}, 1000},
        {"a start before the range moves to its start", {2000, 12000}, 2000},
        {"a start at the range's end moves to its start", {0, 1000}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestEngine engine;
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, int64_t(1) << 22)));
        engine.io->play(1000, {}, false);
        engine.cycle();
        engine.io->setPlayRange(c.range);
        EXPECT_EQ(engine.io->getPlayRange(), c.range);
        EXPECT_EQ(engine.io->getPlaybackStartPosition(), c.start);
        EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Playing)
            << "setting a range starts nothing, stops nothing";
        // Going from 1000 to 12000 takes about 22 blocks of 512 frames. The bound of 200 lets a
        // playback that never stops fail the check below instead of hanging the test.
        for (int i = 0; i < 200 && engine.io->getPlaybackState() == PlaybackState::Playing; ++i)
            engine.cycle();
        EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Stopped) << "the range's end stops playback";
        EXPECT_EQ(engine.io->getCurrentPosition(), c.start) << "the stop returns to the stored start";
    }
}
} // namespace audioIOPlayRangeTest
