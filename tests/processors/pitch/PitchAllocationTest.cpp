#include "dsp/signal/Signal.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/processors/pitch/PitchRegistry.h"

#include <gtest/gtest.h>

#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::Signal;
using velmor::audio::Signal32;

namespace pitchAllocationTest
{
// Steady processing allocates nothing, at the defaults and with every parameter moved (the
// parameters set off the processing thread, as a panel does), for every pitch processor.
TEST(PitchProcessors, SteadyProcessingAllocatesNothing)
{
    const auto registry = zelvane::test::pitchRegistry();
    for (const auto& type : registry->getTypes())
    {
        auto processor = registry->createProcessor(type);
        SCOPED_TRACE(processor->getName());
        AudioFormat format;
        format.setSampleRate(48000.0);
        format.createDefaultChannelMapping(2);
        ASSERT_TRUE(processor->setFormat(format, format));
        std::vector<Signal32> inputs{Signal32(Signal<float>(2, 512, 0.25f))};
        std::vector<Signal32> outputs;
        for (bool moved : {false, true})
        {
            if (moved)
                for (int i = 0; i < processor->getNumOfParameters(); ++i)
                {
                    const auto description = processor->getParameterDescription(i);
                    processor->setParameterValue(i, description.maximum, nullptr, false);
                }
            // Long enough for every frame, queue and hop to reach its steady size.
            for (int block = 0; block < 200; ++block)
                processor->process(inputs, outputs, false);
            long count = 0;
            {
                const zelvane::test::AllocationCount allocations;
                for (int block = 0; block < 64; ++block)
                    processor->process(inputs, outputs, false);
                count = allocations.get();
            }
            EXPECT_EQ(count, 0) << (moved ? "every parameter moved" : "defaults");
        }
    }
}
} // namespace pitchAllocationTest
