#include "dsp/reverb/UpdateClock.h"

#include <gtest/gtest.h>

#include <cstdint>

using velmor::audio::UpdateClock;

namespace zelvane::test
{
namespace
{
// A stream that has run for hours still updates after exactly the blocks that carry it past
// 0.1 s: 4800 samples at 48 kHz, so the tenth block of 512, the fifth of 1000 and the 4801st of
// one sample. A running total in single precision would round these blocks to whole steps of its
// coarse resolution and update a block early or late, or never.
TEST(UpdateClock, CountsExactlyAfterHoursOfBlocks)
{
    constexpr double rate = 48000.0;
    UpdateClock clock;
    std::int64_t processed = 0;
    int updates = 0;
    const auto runUntilUpdate = [&](int block)
    {
        int blocks = 0;
        do
        {
            clock.advance(block);
            processed += block;
            ++blocks;
        } while (!clock.hasPassed(0.1, rate) && blocks < 10000);
        clock.restart();
        ++updates;
        return blocks;
    };
    const std::int64_t tenHours = static_cast<std::int64_t>(10 * 3600 * rate);
    while (processed < tenHours)
        ASSERT_EQ(runUntilUpdate(512), 10) << processed / rate << " s";
    for (const auto& [block, blocks] : {std::pair{512, 10}, std::pair{1000, 5}, std::pair{1, 4801}, std::pair{4800, 2}})
        EXPECT_EQ(runUntilUpdate(block), blocks) << block << " after " << processed / rate << " s";
    EXPECT_EQ(updates, 337504);
}

TEST(UpdateClock, RestartForgetsThePassedTime)
{
    UpdateClock clock;
    clock.advance(4801);
    EXPECT_TRUE(clock.hasPassed(0.1, 48000.0));
    clock.restart();
    EXPECT_EQ(clock.getSamples(), 0);
    EXPECT_FALSE(clock.hasPassed(0.1, 48000.0));
    clock.advance(4800);
    EXPECT_FALSE(clock.hasPassed(0.1, 48000.0));
}
} // namespace
} // namespace zelvane::test
