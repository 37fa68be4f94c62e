/*
 * Checks a running maximum or minimum fed in blocks: each output is the extreme of the current
 * sample and the windowLength - 1 before it in the same channel, reaching back into earlier
 * blocks. The filter is set up through its public fields and keeps its history between process()
 * calls, so each case uses a filter of its own.
 */
#include "dsp/blocks/SlidingFilter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using zelvane::test::row;

using velmor::audio::Signal;
using velmor::audio::SlidingFilter;

namespace
{
// Each inner vector becomes one channel. The first sets the length for all, so there must be at
// least one row and none may be longer than the first.
Signal<float> fromValues(const std::vector<std::vector<float>>& rows)
{
    Signal<float> s(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (size_t c = 0; c < rows.size(); ++c)
        std::copy(rows[c].begin(), rows[c].end(), s.getWritePointer(static_cast<int>(c)));
    return s;
}

} // namespace

TEST(SlidingFilter, MaximumAndMinimumOfTheLastThree)
{
    const Signal<float> in = fromValues({{1, 3, 2, 0, 0, 5, 4}});
    SlidingFilter<float> maximum;
    maximum.windowLength = 3;
    EXPECT_EQ(row(maximum.process(in), 0), (std::vector<float>{1, 3, 3, 3, 2, 5, 5}));

    SlidingFilter<float> minimum;
    minimum.windowLength = 3;
    minimum.mode = SlidingFilter<float>::minimum;
    // The first outputs cover only the samples seen so far. Were the missing ones counted as
    // zeros, the minimum would start at 0 instead of 1.
    EXPECT_EQ(row(minimum.process(in), 0), (std::vector<float>{1, 1, 1, 0, 0, 0, 0}));

    SlidingFilter<float> single;
    EXPECT_EQ(row(single.process(in), 0), row(in, 0));
}

TEST(SlidingFilter, AnyBlockSplitMatchesABruteForceWindow)
{
    std::mt19937 random(17);
    // With only 41 possible values, equal samples often share a window, which exercises the
    // handling of ties.
    std::uniform_int_distribution<int> value(-20, 20);
    std::vector<float> x(2000);
    for (float& v : x)
        v = static_cast<float>(value(random));

    for (int mode : {0, 1})
        for (int window : {1, 2, 5, 64})
        {
            SlidingFilter<float> filter;
            filter.windowLength = window;
            filter.mode = mode;
            std::vector<float> got;
            // Blocks of 1 to 150 samples fall on both sides of the longest window, 64, so a window
            // may span several blocks or lie within one.
            std::uniform_int_distribution<int> blockSize(1, 150);
            for (size_t start = 0; start < x.size();)
            {
                const size_t n = std::min(x.size() - start, static_cast<size_t>(blockSize(random)));
                const Signal<float> out =
                    filter.process(fromValues({std::vector<float>(x.begin() + start, x.begin() + start + n)}));
                const std::vector<float> r = row(out, 0);
                got.insert(got.end(), r.begin(), r.end());
                start += n;
            }
            EXPECT_EQ(filter.position, 2000);
            for (size_t t = 0; t < x.size(); ++t)
            {
                // With a window of 5, t = 5 starts at sample 1 and covers samples 1 to 5; earlier
                // outputs start at sample 0.
                const auto first = x.begin() + static_cast<long>(t >= static_cast<size_t>(window) ? t - window + 1 : 0);
                const auto last = x.begin() + static_cast<long>(t) + 1;
                const float expected = mode == 0 ? *std::max_element(first, last) : *std::min_element(first, last);
                ASSERT_EQ(got[t], expected) << mode << " " << window << " " << t;
            }
        }
}

TEST(SlidingFilter, NewChannelsStartEmptyOthersKeepTheirHistory)
{
    SlidingFilter<float> filter;
    filter.windowLength = 4;
    filter.process(fromValues({{9, 1}}));
    const Signal<float> out = filter.process(fromValues({{2, 0}, {3, 1}}));
    // Channel 0 still has the 9 from the block before within its four samples, whereas channel 1
    // begins with its own 3.
    EXPECT_EQ(row(out, 0), (std::vector<float>{9, 9}));
    EXPECT_EQ(row(out, 1), (std::vector<float>{3, 3}));

    // The owner's reset.
    filter.channels = 0;
    filter.position = 0;
    filter.queues.clear();
    EXPECT_EQ(row(filter.process(fromValues({{2, 0}})), 0), (std::vector<float>{2, 2}));
}

TEST(SlidingFilter, ShorterWindowTakesEffectAtOnce)
{
    SlidingFilter<float> filter;
    filter.windowLength = 10;
    filter.process(fromValues({{10, 0, 0, 0}}));
    filter.windowLength = 2;
    // The last two samples are {0, 1} and then {1, 0}, so both outputs are 1. The old length of 10
    // would still have reached the 10.
    EXPECT_EQ(row(filter.process(fromValues({{1, 0}})), 0), (std::vector<float>{1, 1}));
}
