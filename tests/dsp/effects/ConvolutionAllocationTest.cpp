/*
 * Checks that convolution with a pre-delay allocates nothing once it is running: a decoder defined
 * in the test supplies a short impulse, some blocks run uncounted, and further blocks run under an
 * allocation counter that must read zero.
 */
#include "dsp/effects/Convolution.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

namespace convolutionAllocationTest
{
namespace
{
using velmor::audio::Convolution;
using velmor::audio::Signal32;

void set(Convolution& c, int index, float value)
{
    c.setParameterValue(index, value, nullptr, false);
}
} // namespace

// With a pre-delay in force, steady processing reuses the delayed block's storage.
TEST(ConvolutionAllocation, PreDelayedProcessingAllocatesNothing)
{
    Convolution c;
    c.setDecoder(
        [](const velmor::files::File&, double)
        {
            Convolution::DecodedResponse response;
            response.samples = Signal32(1, 16, 0.0f);
            response.samples.getWritePointer(0)[0] = 1.0f;
            response.format = zelvane::test::defaultFormat(1, 48000.0);
            return response;
        });
    set(c, Convolution::topologyIndex, 1.0f);
    set(c, Convolution::preDelayIndex, 100.0f);
    ASSERT_TRUE(c.setFormat(zelvane::test::defaultFormat(1, 48000.0), zelvane::test::defaultFormat(1, 48000.0)));
    const auto errors = c.setFiles({velmor::files::File("/ir.wav")});
    for (const auto& error : errors)
        ASSERT_TRUE(error.empty()) << error;
    const Signal32 block(1, 512, 0.25f);
    // These eight blocks run before the counter exists, so storage that is first sized during
    // processing does not count against the steady state.
    for (int i = 0; i < 8; ++i)
        c.process(block, false);
    long count = 0;
    {
        const zelvane::test::AllocationCount allocations;
        for (int i = 0; i < 32; ++i)
            c.process(block, false);
        // Read while the counter is alive and checked after its scope, so nothing the assertion
        // allocates can enter the count.
        count = allocations.get();
    }
    EXPECT_EQ(count, 0);
}
} // namespace convolutionAllocationTest
