/*
 * Replaces the curve of one running volume curve processor eight times and counts the allocations
 * of the first block after each edit. The input is all ones, so an output sample is the gain
 * itself and can be compared with the curve's value directly.
 */
#include "processors/utility/VolumeCurveProcessor.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

namespace volumeCurveAllocationTest
{
namespace
{
using velmor::audio::AutomationPoint;
using velmor::audio::Signal32;
using velmor::audio::VolumeCurveProcessor;
} // namespace

// A curve edited between blocks is taken over by the next block without an allocation (or a
// free) on the processing thread, and heard at once.
TEST(VolumeCurveAllocation, ACurveChangeIsTakenOverWithoutAllocating)
{
    VolumeCurveProcessor processor;
    ASSERT_TRUE(
        processor.setFormat(zelvane::test::defaultFormat(2, 48000.0), zelvane::test::defaultFormat(2, 48000.0)));
    processor.setProperty(VolumeCurveProcessor::processingRangeProperty, velmor::types::Range<long long>(0, 48000),
                          true);
    processor.reset();
    const std::vector<Signal32> inputs{Signal32(2, 512, 1.0f)};
    std::vector<Signal32> outputs;
    // These blocks run before any points are set and give the output vector its buffers, so the
    // counted blocks can reuse them.
    for (int block = 0; block < 4; ++block)
        processor.process(inputs, outputs, false);
    for (int edit = 0; edit < 8; ++edit)
    {
        SCOPED_TRACE(edit);
        std::vector<AutomationPoint> points(20);
        // Values run from 0.25 to 2.0 in steps of 0.25, which floats hold exactly, so the
        // comparison below needs no tolerance.
        const float value = 0.25f * static_cast<float>(edit + 1);
        for (size_t j = 0; j < points.size(); ++j)
        {
            // Positions run from 0 to 0.95 s, inside the 1 s range.
            points[j].position = static_cast<double>(j) / 20.0;
            points[j].value = value;
        }
        // The edit itself may allocate, so it stays outside the counted scope.
        processor.setPoints(points);
        long count = 0;
        {
            const zelvane::test::AllocationCount allocations;
            processor.setProcessingPosition(0);
            processor.process(inputs, outputs, false);
            count = allocations.get();
        }
        EXPECT_EQ(count, 0);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0].getReadPointer(0)[0], value);
    }
}
} // namespace volumeCurveAllocationTest
