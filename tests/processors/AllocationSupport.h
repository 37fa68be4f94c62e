#pragma once

// Steady processing of every type of a registry, counted for allocations.

#include "dsp/processor/ProcessorRegistry.h"
#include "dsp/signal/Signal.h"
#include "tests/dsp/reverb/AllocationCount.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvane::test
{
/** Every type of the registry processes 512-sample stereo blocks at 48 kHz through the
    many-input form that chains use, at the defaults and then with every parameter at its maximum
    (set off the processing thread, as a panel does): after warmUp blocks, counted blocks allocate
    nothing. With sameLength, each block comes back whole. */
inline void expectSteadyProcessingAllocatesNothing(velmor::audio::ProcessorRegistry& registry, int warmUp, int counted,
                                                   bool sameLength)
{
    using velmor::audio::Signal32;
    for (const auto& type : registry.getTypes())
    {
        auto processor = registry.createProcessor(type);
        SCOPED_TRACE(processor->getName());
        velmor::audio::AudioFormat format;
        format.setSampleRate(48000.0);
        format.createDefaultChannelMapping(2);
        ASSERT_TRUE(processor->setFormat(format, format));
        std::vector<Signal32> inputs{Signal32(velmor::audio::Signal<float>(2, 512, 0.25f))};
        std::vector<Signal32> outputs;
        for (bool moved : {false, true})
        {
            if (moved)
                for (int i = 0; i < processor->getNumOfParameters(); ++i)
                    processor->setParameterValue(i, processor->getParameterDescription(i).maximum, nullptr, false);
            for (int block = 0; block < warmUp; ++block)
                processor->process(inputs, outputs, false);
            long count = 0;
            {
                const AllocationCount allocations;
                for (int block = 0; block < counted; ++block)
                    processor->process(inputs, outputs, false);
                count = allocations.get();
            }
            EXPECT_EQ(count, 0) << (moved ? "every parameter moved" : "defaults");
            if (sameLength)
            {
                ASSERT_EQ(outputs.size(), 1u);
                EXPECT_EQ(outputs[0].getNumSamples(), 512);
            }
        }
    }
}
} // namespace zelvane::test
