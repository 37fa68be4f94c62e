#include "dsp/reverb/InputHistory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using velmor::audio::InputHistory;
using velmor::audio::Signal32;

namespace zelvane::test
{
namespace
{
// Channel c of sample at position p holds p * 2 + c, so a read shows where its samples came from.
Signal32 stamped(std::int64_t from, int n, int channels = 2)
{
    Signal32 block(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < n; ++t)
            block.getWritePointer(c)[t] = static_cast<float>((from + t) * 2 + c);
    return block;
}

bool isStamped(const Signal32& s, std::int64_t from)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumSamples(); ++t)
            if (s.getReadPointer(c)[t] != static_cast<float>((from + t) * 2 + c))
                return false;
    return true;
}
} // namespace

// Blocks of several lengths, through a ring that wraps: the last capacity samples stay held and
// read back as written, across the wrap.
TEST(InputHistory, HoldsTheLastCapacityAcrossTheWrap)
{
    struct Case
    {
        int block, blocks, capacity;
    };
    for (const auto& [block, blocks, capacity] :
         {Case{300, 7, 1000}, Case{512, 3, 4096}, Case{1000, 3, 1000}, Case{2500, 2, 1000}})
    {
        InputHistory history;
        history.setFormat(2, capacity, 0);
        const std::int64_t start = history.getWritePosition();
        for (int b = 0; b < blocks; ++b)
            history.write(stamped(start + b * block, block));
        const std::int64_t end = start + static_cast<std::int64_t>(block) * blocks;
        EXPECT_EQ(history.getWritePosition(), end);
        const auto [first, last] = history.getHeldRange();
        EXPECT_EQ(last, end);
        EXPECT_EQ(first, std::max(start, end - capacity)) << block << " x " << blocks;
        Signal32 out;
        ASSERT_TRUE(history.read(first, end, out));
        EXPECT_TRUE(isStamped(out, first)) << block << " x " << blocks;
        EXPECT_FALSE(history.read(first - 1, end, out));
        EXPECT_FALSE(history.read(first, end + 1, out));
    }
}

// A clear skips a position: nothing before it reads back, and a filter primed up to the old end
// cannot match the new one.
TEST(InputHistory, ClearSkipsAPosition)
{
    InputHistory history;
    history.setFormat(2, 4000, 0);
    const std::int64_t start = history.getWritePosition();
    history.write(stamped(start, 700));
    history.clear();
    const std::int64_t restart = history.getWritePosition();
    EXPECT_EQ(restart, start + 701);
    EXPECT_EQ(history.getHeldRange(), std::make_pair(restart, restart));
    history.write(stamped(restart, 300));
    Signal32 out;
    EXPECT_FALSE(history.read(start, start + 700, out));
    ASSERT_TRUE(history.read(restart, restart + 300, out));
    EXPECT_TRUE(isStamped(out, restart));
}

// Fewer input channels than held are filled with silence; a new format forgets everything.
TEST(InputHistory, MissingChannelsAreSilentAndFormatForgets)
{
    InputHistory history;
    history.setFormat(3, 100, 0);
    const std::int64_t start = history.getWritePosition();
    history.write(stamped(start, 50, 1));
    Signal32 out;
    ASSERT_TRUE(history.read(start, start + 50, out));
    ASSERT_EQ(out.getNumChannels(), 3);
    for (int t = 0; t < 50; ++t)
    {
        EXPECT_EQ(out.getReadPointer(0)[t], static_cast<float>((start + t) * 2));
        EXPECT_EQ(out.getReadPointer(2)[t], 0.0f);
    }
    history.setFormat(2, 100, 0);
    EXPECT_GT(history.getWritePosition(), start + 50);
    EXPECT_FALSE(history.read(start, start + 50, out));
}

// A reader copying while the writer runs: writes that meet the held lock are staged and land
// later in order, so every read shows the stream exactly as written (and ThreadSanitizer sees
// no race).
TEST(InputHistory, ReadsWhileWritingShowTheStreamInOrder)
{
    InputHistory history;
    const int block = 64;
    history.setFormat(2, 20000, 20000);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::thread reader(
        [&]
        {
            Signal32 out;
            while (!done.load())
            {
                const auto [first, end] = history.getHeldRange();
                if (end > first && history.read(first, end, out))
                {
                    if (!isStamped(out, first))
                        ++bad;
                    ++reads;
                }
            }
        });
    for (int b = 0; b < 20000; ++b)
    {
        // A reader that kept the lock beyond the staging makes the writer skip ahead; the
        // stamps follow the positions, so the reads stay checkable.
        const std::int64_t position = history.getWritePosition();
        history.write(stamped(position, block));
        EXPECT_GE(history.getWritePosition(), position + block);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
}
} // namespace zelvane::test
