/*
 * Checks that a response swapped in during processing matches two plain FirFilter references, one
 * per response, which hear the same noise from block 0. Each test feeds 40 blocks, offers a stage
 * built by prepare ahead of block 4 and works out the block of the crossfade. Earlier blocks are
 * compared with the old reference and later ones with the new, while allocations are counted
 * around the processing call.
 */
#include "dsp/reverb/FilterTakeOver.h"
#include "dsp/blocks/FirFilter.h"
#include "dsp/reverb/Dispersion.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelvane::test::filterTakeOverTest
{
namespace
{
using velmor::audio::Dispersion;
using velmor::audio::FilterTakeOver;
using velmor::audio::FirFilter;
using velmor::audio::Signal32;

constexpr int offeredAt = 4;

/** Blocks to hear a response of length and then take over in. */
int takeOverBlock(int length, int block)
{
    // Rounds (length - 1) / block up, because a full response reaches back over length - 1 earlier
    // samples. A length of 5000 in blocks of 512 gives 4 + 5510 / 512 = 14: blocks 4 to 13 bring
    // 5120 samples, enough for the 4999.
    return offeredAt + (length - 1 + block - 1) / block;
}

void expectNear(const Signal32& out, const Signal32& expected, const std::string& where)
{
    // A failed ASSERT leaves only this helper, so the calling test goes on to its next block.
    ASSERT_EQ(out.getNumSamples(), expected.getNumSamples()) << where;
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int t = 0; t < expected.getNumSamples(); ++t)
            ASSERT_NEAR(out.getReadPointer(c)[t], expected.getReadPointer(c)[t], 1e-4f) << where << " at " << t;
}
} // namespace

// A stage prepared elsewhere and offered while processing takes over once it has heard a
// response length, without allocating; from the block after the crossfade on, the output is
// the new response's on the whole stream, as if it had run all along.
TEST(FilterTakeOver, DispersionOfferedStageContinuesAsIfItHadRunAllAlong)
{
    for (int block : {512, 256, 1000})
    {
        SCOPED_TRACE(block);
        const auto first = Dispersion::design(30.0f, 48000.0);
        const auto second = Dispersion::design(90.0f, 48000.0);
        const auto stream = noise(2, 40 * block, 11, 0.5f);
        Dispersion dispersion;
        dispersion.setResponse(first, 2, block);
        FirFilter before(first.createMultichannelSignal(2));
        FirFilter after(second.createMultichannelSignal(2));
        const int takeOver = takeOverBlock(second.getNumSamples(), block);
        // Leaves at least two blocks after the crossfade, so the comparison with the new response
        // cannot be skipped unnoticed.
        ASSERT_LT(takeOver + 2, 40);
        for (int b = 0; b < 40; ++b)
        {
            if (b == offeredAt)
            {
                auto stage = Dispersion::prepare(second, 2, block);
                dispersion.offer(stage);
                EXPECT_EQ(stage, nullptr);
            }
            Signal32 signal = stream.extractSection(b * block, block);
            // Both references run before processInPlace overwrites signal, and on every block,
            // compared or not, so that their histories stay complete.
            const auto expectedBefore = before.processMultiple(signal).front();
            const auto expectedAfter = after.processMultiple(signal).front();
            long allocations = 0;
            {
                // The inner scope ends the counting before the message strings below are built, as
                // those may allocate.
                const AllocationCount count;
                dispersion.processInPlace(signal, Signal32(), true);
                allocations = count.get();
            }
            if (b > 0)
            {
                EXPECT_EQ(allocations, 0) << "block " << b;
            }
            // The crossfade block itself already reports false once processed. It matches neither
            // reference, so the comparisons below leave it out.
            EXPECT_EQ(dispersion.isTakingOver(), b >= offeredAt && b < takeOver) << "block " << b;
            if (b < takeOver)
                expectNear(signal, expectedBefore, "before, block " + std::to_string(b));
            else if (b > takeOver)
                expectNear(signal, expectedAfter, "after, block " + std::to_string(b));
        }
        EXPECT_NE(dispersion.takeRetired(), nullptr);
    }
}

TEST(FilterTakeOver, OfferedFilterContinuesAsIfItHadRunAllAlong)
{
    const int block = 512;
    const auto first = noise(2, 3000, 1, 0.1f);
    const auto second = noise(2, 5000, 2, 0.1f);
    const auto stream = noise(2, 40 * block, 3, 0.5f);
    FilterTakeOver filter;
    filter.getFilter().setImpulseResponse(first);
    FirFilter before(first);
    FirFilter after(second);
    const int takeOver = takeOverBlock(second.getNumSamples(), block);
    for (int b = 0; b < 40; ++b)
    {
        if (b == offeredAt)
        {
            // Built outside the counted scope: only taking the stage up has to be free of
            // allocations.
            auto stage = FilterTakeOver::prepare(second, block);
            filter.offer(stage);
        }
        const Signal32 signal = stream.extractSection(b * block, block);
        const auto expectedBefore = before.processMultiple(signal).front();
        const auto expectedAfter = after.processMultiple(signal).front();
        long allocations = 0;
        Signal32 out;
        {
            const AllocationCount count;
            out = filter.process(signal).front();
            allocations = count.get();
        }
        if (b > 0)
        {
            EXPECT_EQ(allocations, 0) << "block " << b;
        }
        if (b < takeOver)
            expectNear(out, expectedBefore, "before, block " + std::to_string(b));
        else if (b > takeOver)
            expectNear(out, expectedAfter, "after, block " + std::to_string(b));
        out = Signal32();
    }
    EXPECT_FALSE(filter.isTakingOver());
    // The replaced filter is kept for collection here instead of being dropped during processing.
    EXPECT_NE(filter.takeRetired(), nullptr);
}
} // namespace zelvane::test::filterTakeOverTest
