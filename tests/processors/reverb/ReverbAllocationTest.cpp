#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::BaseAudioProcessor;
using velmor::audio::Reverberation;
using velmor::audio::ReverbProcessor;
using velmor::audio::RoomcastProcessor;
using velmor::audio::Signal32;

namespace zelvane::test::reverbAllocationTest
{
namespace
{
struct Setting
{
    const char* label;
    std::vector<std::pair<int, float>> values;
};

// The defaults, and the paths that only run off them: pre-delay, narrowed spread, dispersion,
// modulation (the legacy hall's), widened spread.
const Setting settings[] = {
    {"defaults", {}},
    {"pre-delay, narrow spread, dispersion",
     {{Reverberation::preDelay, 20.0f}, {Reverberation::stereoSpread, 50.0f}, {Reverberation::dispersion, 40.0f}}},
    {"modulation, wide spread", {{Reverberation::modulationDepth, 50.0f}, {Reverberation::stereoSpread, 130.0f}}},
};

/** Allocations in 16 blocks of steady processing, counted again a little later while an early
    reflection hand-over (which replaces a filter built elsewhere) falls into the count. */
long steadyAllocations(RoomcastProcessor& processor, bool manyInputForm)
{
    const Signal32 input = noise(2, 512, 3);
    const std::vector<Signal32> inputs{input};
    std::vector<Signal32> outputs;
    Signal32 output;
    const auto block = [&]
    {
        if (manyInputForm)
            static_cast<BaseAudioProcessor&>(processor).process(inputs, outputs, false);
        else
            output = processor.process(input, false);
    };
    for (int i = 0; i < 100; ++i)
    {
        block();
        if (i % 20 == 19)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    long count = 0;
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        {
            const AllocationCount allocations;
            for (int i = 0; i < 16; ++i)
                block();
            count = allocations.get();
        }
        if (count == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (manyInputForm)
    {
        EXPECT_TRUE(outputs.size() == 1 && outputs[0].getNumSamples() == 512);
        // The many-input form reverberates too: its output is not the input passed through.
        if (!outputs.empty() && outputs[0].getNumSamples() == 512)
        {
            EXPECT_NE(outputs[0].getReadPointer(0)[511], input.getReadPointer(0)[511]);
        }
    }
    else
    {
        EXPECT_EQ(output.getNumSamples(), 512);
    }
    return count;
}
} // namespace

// Steady processing allocates nothing in either reverb, through both process forms, at the
// defaults and on the paths that other settings switch on.
TEST(ReverbProcessors, SteadyProcessingAllocatesNothing)
{
    const std::function<std::unique_ptr<RoomcastProcessor>()> makers[] = {
        [] { return std::make_unique<RoomcastProcessor>(); }, [] { return std::make_unique<ReverbProcessor>(); }};
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    for (const auto& make : makers)
        for (const auto& setting : settings)
            for (bool manyInputForm : {true, false})
            {
                auto processor = make();
                SCOPED_TRACE(processor->getName() + ", " + setting.label +
                             (manyInputForm ? ", many-input form" : ", one-signal form"));
                for (const auto& [index, value] : setting.values)
                    processor->setParameterValue(index, value, nullptr, false);
                ASSERT_TRUE(processor->setFormat(format, format));
                processor->setEstimatedBlockSize(512);
                EXPECT_EQ(steadyAllocations(*processor, manyInputForm), 0);
            }
}
} // namespace zelvane::test::reverbAllocationTest
