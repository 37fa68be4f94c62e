#include "processors/neural/RemixProcessor.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/neural/separation/SeparationTestModels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace remixAllocationTest
{
namespace
{
using velmor::audio::RemixProcessor;
using velmor::audio::Signal32;

constexpr int blockSize = 512;

/** A stereo block of reproducible noise; seed picks the block. */
Signal32 noiseBlock(uint32_t seed)
{
    Signal32 block(2, blockSize);
    uint32_t state = seed * 2654435761u + 1u;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
        {
            state = state * 1664525u + 1013904223u;
            block.getWritePointer(c)[i] = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
    return block;
}

void prepare(RemixProcessor& processor)
{
    velmor::audio::AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    ASSERT_TRUE(processor.setModels(zelvane::test::constantStemModels({1.0f, -2.0f, 0.5f, 3.0f, 0.0f})));
    ASSERT_TRUE(processor.setFormat(format, format));
}
} // namespace

// With its five models, the processing thread keeps frames, hands batches to the models and
// mixes their outputs in storage made at format time.
TEST(RemixAllocation, SteadyProcessingWithModelsAllocatesNothing)
{
    RemixProcessor processor;
    prepare(processor);
    std::vector<Signal32> inputs{noiseBlock(0)};
    std::vector<Signal32> outputs;
    for (int block = 0; block < 64; ++block)
        processor.process(inputs, outputs, false);
    long count = 0;
    {
        const zelvane::test::AllocationCount allocations;
        for (int block = 0; block < 64; ++block)
            processor.process(inputs, outputs, false);
        count = allocations.get();
    }
    // 64 blocks of 512 samples are 2048 hops of 16: 32 batches handed to the five stems.
    EXPECT_EQ(count, 0);
}

} // namespace remixAllocationTest
